// plaintex: the desktop program. Start-up only: the command line, the application object, its
// help file and title, the three long-lived windows, the files named on the command line, then
// the run loop.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <exception>

#include "about.h"
#include "application.h"
#include "captions.h"
#include "command_line.h"
#include "headers.h"
#include "help.h"
#include "parent.h"

namespace {

const QString kHelpFile = QStringLiteral("Plaintex.hlp");

// --help ends with the help file the program would show, so that an installation can be
// checked without a window.
void printUsage(int argc, char** argv) {
  QCoreApplication core(argc, argv);
  std::fputs(CommandLineUsage().c_str(), stdout);
  const QString help = FindHelpFile(kHelpFile, QCoreApplication::applicationDirPath());
  if (help.isEmpty())
    std::printf("Help, Contents (F1): the help file %s is missing.\n", qPrintable(kHelpFile));
  else
    std::printf("Help, Contents (F1) shows %s.\n", QFile::encodeName(help).constData());
}

}  // namespace

int main(int argc, char** argv) {
  // Qt is handed the program's name alone: the command line is ours.
  static int qtArgc = 1;
  static char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("plaintex"), nullptr};
  const CommandLine command = ParseCommandLine(argc, argv);
  switch (command.action) {
    case CommandLine::Action::Help:
      printUsage(qtArgc, qtArgv);
      return 0;
    case CommandLine::Action::Version:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case CommandLine::Action::UsageError:
      std::fprintf(stderr, "plaintex: %s\nTry 'plaintex --help' for more information.\n", command.message.c_str());
      return 2;
    case CommandLine::Action::Run:
      break;
  }

  TApplication application(qtArgc, qtArgv);
  try {
    Application->Initialize();
    Application->SetHelpFile(kHelpFile);
    Application->SetTitle(kProductName);
    new TFrmParent();
    FrmAbout = new TFrmAbout();
    FrmHeaders = new TFrmHeaders();
    // Full names, as the open dialog gives them, so that the stored last name still leads to
    // the file from another folder. They open once the run loop runs, after the settings load
    // of the first show, so that the last of them is the one kept.
    QStringList files;
    for (const std::string& file : command.files) files << QFileInfo(QFile::decodeName(file.c_str())).absoluteFilePath();
    if (!files.isEmpty())
      QTimer::singleShot(0, FrmParent, [files] { runGuarded([&files] { FrmParent->OpenFiles(files); }); });
    Application->Run();
  } catch (const std::exception& e) {
    Application->ShowException(e);
  }
  delete FrmHeaders;
  delete FrmAbout;
  delete FrmParent;
  return 0;
}
