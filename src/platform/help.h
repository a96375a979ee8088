#pragma once
// Our stand-in for the platform's help viewer: opens a help file at its contents page in a help
// window of the program's own. The file is looked up beside the executable (the build folder),
// then in the data folder beside the executable's folder (../share/plaintex, where an
// installation puts it), then in the data folder fixed at build time; when it cannot be found,
// the viewer says so itself.
#include <QString>

void ShowHelpContents(const QString& helpFile);
// The help file's full name for a program in `programFolder`, or empty when it is nowhere.
QString FindHelpFile(const QString& helpFile, const QString& programFolder);
// Closes the help window, if one is open (the main window's close must not leave it running).
void CloseHelp();
