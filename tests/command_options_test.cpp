// The options table both programs' command lines are made from: --help's lines and their breaks.
// The reading of the options and its messages are tested through the two programs' own tests.
#include "command_options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct WrapCase {
  const char* name;
  std::string start;
  std::string words;
  std::string text;
};

class WrappedHelpTable : public testing::TestWithParam<WrapCase> {};

TEST_P(WrappedHelpTable, BreaksBetweenWordsBefore80Columns) {
  const WrapCase& row = GetParam();
  EXPECT_EQ(WrappedHelp(row.start, row.words), row.text);
}

const std::string k70(70, 'a');  // a word that fills most of a line

INSTANTIATE_TEST_SUITE_P(
    Help, WrappedHelpTable,
    testing::Values(WrapCase{"ShortTextOnOneLine", "  -x  ", "does x", "  -x  does x\n"},
                    WrapCase{"NothingAfterTheStart", "text", "", "text\n"},
                    // 79 characters fit; the 80th goes onto the next line, under the text's column.
                    WrapCase{"SeventyNineFit", "", k70 + " 12345678", k70 + " 12345678\n"},
                    WrapCase{"EightyBreak", "", k70 + " 123456789", k70 + "\n123456789\n"},
                    WrapCase{"UnderItsColumn", "  -x, --x  ", k70 + " b", "  -x, --x  " + k70 + "\n           b\n"},
                    // A word longer than a line is not cut.
                    WrapCase{"LongWordWhole", "", "a " + std::string(90, 'b') + " c",
                             "a\n" + std::string(90, 'b') + "\nc\n"}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

TEST(Help, OptionsInOneColumn) {
  const CommandOption options[] = {
      {'o', "output-dir", "DIR", "into DIR"},
      {CommandOption::kLongOnly, "version", nullptr, "the version"},
  };
  EXPECT_EQ(CommandOptionsHelp(options),
            "  -o, --output-dir DIR  into DIR\n"
            "      --version         the version\n");
}

}  // namespace
