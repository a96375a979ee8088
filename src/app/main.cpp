// plaintex: the desktop program. Start-up only: the application object, its help file and
// title, the three long-lived windows, then the run loop.
#include <exception>

#include "application.h"
#include "captions.h"
#include "parent.h"

int main(int argc, char** argv) {
  // The program reads no command line: Qt is handed the program's name alone.
  static int qtArgc = 1;
  static char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("plaintex"), nullptr};
  TApplication application(qtArgc, qtArgv);
  try {
    Application->Initialize();
    Application->SetHelpFile(QStringLiteral("Plaintex.hlp"));
    Application->SetTitle(kProductName);
    new TFrmParent();
    Application->Run();
  } catch (const std::exception& e) {
    Application->ShowException(e);
  }
  delete FrmParent;
  return 0;
}
