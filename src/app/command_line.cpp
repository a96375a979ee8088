/*
 * Turns the program's arguments into one action or a list of files, with a single option table
 * behind both the parsing and the help text.
 */
#include "command_line.h"

#include "command_options.h"

namespace {

enum OptionId : int { kHelp = 'h', kVersion = CommandOption::kLongOnly };

// An option added here also needs a case in ParseCommandLine, or its id falls to the default there
// and is reported as a usage error.
const CommandOption kOptions[] = {
    {kHelp, "help", nullptr, "show this help and exit"},
    {kVersion, "version", nullptr, "show the version and exit"},
};

}  // namespace

std::string CommandLineUsage() {
  return "Usage: plaintex [FILE]...\n" +
         WrappedHelp("",
                     "Shows Quill documents (Sinclair QL) as text, each FILE in a window of its own, to read, edit, "
                     "print and save as plain text. A FILE that is a QL floppy image, QXL.WIN, microdrive "
                     "cartridge or zip archive of QL files lists its Quill documents to open.") +
         "\n" + CommandOptionsHelp(kOptions) + "\n" +
         WrappedHelp("",
                     "A FILE that begins with '-' follows '--'. plaintex-convert converts many documents on the "
                     "command line.");
}

std::string VersionText() { return std::string("plaintex ") + PLAINTEX_VERSION + "\n"; }

// The reader's first answer decides: help, version or an error returns at once with files left
// unfilled, so operands count only when no option was given.
CommandLine ParseCommandLine(int argc, char** argv) {
  CommandOptionReader reader(kOptions, std::vector<std::string>(argv, argv + argc));
  CommandLine result;
  for (int answer; (answer = reader.next()) != -1;) {
    switch (answer) {
      case kHelp:
        result.action = CommandLine::Action::Help;
        return result;
      case kVersion:
        result.action = CommandLine::Action::Version;
        return result;
      default:
        result.action = CommandLine::Action::UsageError;
        result.message = reader.error();
        return result;
    }
  }
  // Reached only once next() has given -1; action keeps its initial value.
  result.files = reader.operands();
  return result;
}
