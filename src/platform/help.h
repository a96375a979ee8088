#pragma once
// Our stand-in for the platform's help viewer: opens a help file at its contents page in a help
// window of the program's own. The file is looked up beside the executable, then in the
// installed data folder; when it cannot be found, the viewer says so itself.
#include <QString>

void ShowHelpContents(const QString& helpFile);
// Closes the help window, if one is open (the main window's close must not leave it running).
void CloseHelp();
