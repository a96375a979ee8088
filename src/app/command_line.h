#pragma once
// The desktop program's command line: the files to open after start-up, --help and --version.
// Only these are taken; Qt's own options (-style, -platform ...) are not, so that a name that
// looks like one is an error, or a file after "--", never a change to how the program runs.
#include <string>
#include <vector>

struct CommandLine {
  enum class Action { Run, Help, Version, UsageError };
  Action action = Action::Run;
  std::vector<std::string> files;  // for Run, in the order given
  std::string message;             // for UsageError
};

CommandLine ParseCommandLine(int argc, char** argv);

// What --help and --version print.
std::string CommandLineUsage();
std::string VersionText();
