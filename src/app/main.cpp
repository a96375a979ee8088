// plaintex: the desktop program. Start-up only: the application object, its help file and
// title, the three long-lived windows, then the run loop.
#include <exception>

#include "about.h"
#include "application.h"
#include "captions.h"
#include "headers.h"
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
    FrmAbout = new TFrmAbout();
    FrmHeaders = new TFrmHeaders();
    Application->Run();
  } catch (const std::exception& e) {
    Application->ShowException(e);
  }
  delete FrmHeaders;
  delete FrmAbout;
  delete FrmParent;
  return 0;
}
