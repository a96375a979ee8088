// The desktop program's command line: files to open, --help, --version, and nothing of Qt's.
#include "command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;
using Action = CommandLine::Action;

// Builds what main would receive: {"--vers"} becomes a count of 2 with "plaintex", "--vers" and a
// closing null that is not counted. The words are taken by value because argv needs writable
// characters.
CommandLine parse(Words words) {
  words.insert(words.begin(), "plaintex");
  // The pointers go into the strings of `words`, so they are collected only after the program name
  // is inserted, which may move the strings.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(words.size()), argv.data());
}

// One command line and all it must give. Files are expected only with Action::Run: "a_doc --help"
// gives Help and an empty list.
struct CommandLineCase {
  const char* name;
  Words words;
  Action action;
  Words files;
  std::string message;
};

class CommandLineTable : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTable, Parses) {
  const CommandLineCase& row = GetParam();
  const CommandLine result = parse(row.words);
  EXPECT_EQ(result.action, row.action);
  EXPECT_EQ(result.files, row.files);
  EXPECT_EQ(result.message, row.message);
}

// The lambda makes each row's name part of its test's name, so names must be unique and without
// blanks or dashes. "-style" is read as a group of single letters, hence the message about -s.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, CommandLineTable,
    testing::Values(
        CommandLineCase{"NothingRunsWithoutFiles", {}, Action::Run, {}, ""},
        CommandLineCase{"FilesInTheirOrder", {"b_doc", "/q/a.doc", "-"}, Action::Run, {"b_doc", "/q/a.doc", "-"}, ""},
        CommandLineCase{"AnOptionLikeNameAfterDoubleDash", {"--", "-style", "--help"}, Action::Run, {"-style", "--help"}, ""},
        CommandLineCase{"Help", {"a_doc", "--help"}, Action::Help, {}, ""},
        CommandLineCase{"HelpLetter", {"-h"}, Action::Help, {}, ""},
        CommandLineCase{"Version", {"--version", "a_doc"}, Action::Version, {}, ""},
        CommandLineCase{"AbbreviatedVersion", {"--vers"}, Action::Version, {}, ""},
        // Qt's own options are no options of ours.
        CommandLineCase{"QtStyleIsRefused", {"-style", "fusion", "a_doc"}, Action::UsageError, {}, "unknown option -s"},
        CommandLineCase{"QtPlatformIsRefused", {"--platform=xcb"}, Action::UsageError, {}, "unknown option --platform"},
        CommandLineCase{"VersionTakesNoValue", {"--version=2"}, Action::UsageError, {}, "option --version takes no argument"}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

// Help wider than the terminal would be broken by the terminal in the middle of words.
TEST(CommandLine, HelpFitsEightyColumns) {
  // getline drops the line end, so a line of 79 characters passes and one of 80 fails.
  std::istringstream lines(CommandLineUsage());
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
}

}  // namespace
