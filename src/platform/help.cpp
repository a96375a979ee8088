#include "help.h"

// Placeholder until the help viewer lands.
void ShowHelpContents(const QString&) {}
void CloseHelp() {}
