#pragma once
// The batch converter's work once its command line is read: every FILE converted as the options
// say, the messages on standard error.
#include <filesystem>
#include <string>

#include "options.h"

// The name as a path from the root, for telling whether two names are one; empty for a name
// that is no path.
std::filesystem::path normalName(const std::string& name);

// Converts every file of `options`; false when any failed or was skipped (the messages printed).
// Throws UsageError, before anything is written, for what the documents the FILEs stand for
// cannot be given (-O of several).
bool convertAll(Options options);

// Prints "plaintex-convert: message" on standard error, with the terminal's control characters
// escaped; on a thread of a wave, kept to be printed in the documents' order.
void printError(const std::string& message);
