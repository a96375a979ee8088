#include "command_line.h"

#include <getopt.h>

#include <string_view>

const char* const kCommandLineUsage =
    "Usage: plaintex [FILE]...\n"
    "Shows Quill documents (Sinclair QL) as text, each FILE in a window of its own, to read,\n"
    "edit, print and save as plain text.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "A FILE that begins with '-' follows '--'. plaintex-convert converts many documents on the\n"
    "command line.\n";

std::string VersionText() { return std::string("plaintex ") + PLAINTEX_VERSION + "\n"; }

CommandLine ParseCommandLine(int argc, char** argv) {
  enum { kVersion = 0x100 };
  const option options[] = {{"help", no_argument, nullptr, 'h'},
                            {"version", no_argument, nullptr, kVersion},
                            {nullptr, 0, nullptr, 0}};
  // getopt_long reorders the words it is given, so it gets copies.
  std::vector<std::string> words(argv, argv + argc);
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);

  CommandLine result;
  opterr = 0;  // our own messages
  optind = 1;
  for (int answer; (answer = getopt_long(argc, pointers.data(), ":h", options, nullptr)) != -1;) {
    if (answer == 'h') {
      result.action = CommandLine::Action::Help;
      return result;
    }
    if (answer == kVersion) {
      result.action = CommandLine::Action::Version;
      return result;
    }
    result.action = CommandLine::Action::UsageError;
    const std::string_view word = pointers[optind - 1];
    if (optopt == 'h' || optopt == kVersion)
      result.message = "option --" + std::string(optopt == 'h' ? "help" : "version") + " takes no argument";
    else if (optopt != 0)
      result.message = std::string("unknown option -") + static_cast<char>(optopt);
    else
      result.message = "unknown option " + std::string(word.substr(0, word.find('=')));
    return result;
  }
  result.files.assign(pointers.begin() + optind, pointers.end() - 1);
  return result;
}
