// The main of every test program that needs Qt: one application object for the run, titled as
// the program is, on whatever platform QT_QPA_PLATFORM names (offscreen under ctest).
#include <gtest/gtest.h>

#include "application.h"

int main(int argc, char** argv) {
  // ctest lists the cases at build time too, where there may be no display at all.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  static int qtArgc = 1;
  static char* qtArgv[] = {argv[0], nullptr};
  TApplication application(qtArgc, qtArgv);
  application.SetTitle(QStringLiteral("Plaintex 2"));
  application.SetHelpFile(QStringLiteral("Plaintex.hlp"));
  return RUN_ALL_TESTS();
}
