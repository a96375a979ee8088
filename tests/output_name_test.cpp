// The names of the converted files, under the rules of both kinds of system.
#include "output_name.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// Checks how a converted file's name is derived from the document's name, as a table of cases run
// by one parameterised test. Each row carries its own delimiter set, so the Windows and the POSIX
// rules are both tested on whichever system runs the suite.
struct NameCase {
  // Becomes the test's name in GoogleTest, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // A view owns no characters: what it points to must outlive the table.
  std::string_view delimiters;
  std::string quillName, textName;
};

class NameTable : public testing::TestWithParam<NameCase> {};

TEST_P(NameTable, SuggestsTheTextFileName) {
  const NameCase& row = GetParam();
  EXPECT_EQ(MakeTextFileName(row.quillName, row.delimiters), row.textName);
}

// A full stop after the last delimiter wins: "/ql/a_b.c" gives "a_b.txt", though its underscore is
// fourth from the end. Without one, an underscore there starts the extension, counted in
// characters: in "x_", a four-byte character and "ab", it is fourth from the end but seventh in
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Names, NameTable,
    testing::Values(
        NameCase{"QlExtensionBecomesTxt", kWindowsDelimiters, "C:\\QL\\letter_doc", "C:\\QL\\letter.txt"},
        NameCase{"NoExtensionGetsTxt", kWindowsDelimiters, "C:\\QL\\letter", "C:\\QL\\letter.txt"},
        NameCase{"QlTxtExtensionBecomesTxt", kWindowsDelimiters, "C:\\QL\\memo_txt", "C:\\QL\\memo.txt"},
        NameCase{"UnderscoreNotFourthFromEndStays", kWindowsDelimiters, "C:\\QL\\report_2", "C:\\QL\\report_2.txt"},
        NameCase{"RealExtensionIsReplaced", kWindowsDelimiters, "C:\\QL\\old_doc.bak", "C:\\QL\\old_doc.txt"},
        NameCase{"FullStopInAFolderIsNoExtension", kWindowsDelimiters, "C:\\QL.DIR\\notes", "C:\\QL.DIR\\notes.txt"},
        NameCase{"SlashSeparatesFoldersOnWindows", kWindowsDelimiters, "C:/QL.DIR/notes", "C:/QL.DIR/notes.txt"},
        NameCase{"ColonEndsTheSearchOnWindows", kWindowsDelimiters, "A.B:notes", "A.B:notes.txt"},
        NameCase{"BackslashIsAPlainCharacterOnPosix", kPosixDelimiters, "dir.v2\\notes", "dir.txt"},
        NameCase{"BackslashSeparatesOnWindows", kWindowsDelimiters, "dir.v2\\notes", "dir.v2\\notes.txt"},
        NameCase{"PosixFolderWithFullStop", kPosixDelimiters, "/home/ql/QL.DIR/notes", "/home/ql/QL.DIR/notes.txt"},
        NameCase{"PosixQlExtension", kPosixDelimiters, "/home/ql/letter_doc", "/home/ql/letter.txt"},
        NameCase{"UnderscoreEndingAFolderStays", kPosixDelimiters, "/ql/x_/ab", "/ql/x_/ab.txt"},
        NameCase{"UnderscoreEndingAWindowsFolderStays", kWindowsDelimiters, "C:\\QL\\x_\\ab", "C:\\QL\\x_\\ab.txt"},
        NameCase{"UnderscoreBeforeARealExtensionStays", kPosixDelimiters, "/ql/a_b.c", "/ql/a_b.txt"},
        NameCase{"NameOfTwoCharactersGetsTxt", kPosixDelimiters, "ab", "ab.txt"},
        NameCase{"NameOfThreeCharactersGetsTxt", kWindowsDelimiters, "a_b", "a_b.txt"},
        NameCase{"ShortNameWithExtension", kPosixDelimiters, "a.b", "a.txt"},
        NameCase{"CharactersAreCountedNotBytes", kPosixDelimiters, "/ql/caf\xc3\xa9_d\xc3\xb3" "c", "/ql/caf\xc3\xa9.txt"},
        NameCase{"TwoCharactersOfFourBytesAreShort", kPosixDelimiters, "\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac.txt"},
        NameCase{"FourByteCharacterCountsOnce", kPosixDelimiters, "x_\xf0\x9f\x93\x9c" "ab", "x.txt"}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

// Compares two calls, not a fixed text, so the expectation names no particular system.
TEST(Names, HostDelimitersAreTheDefault) {
  EXPECT_EQ(MakeTextFileName("dir.v2\\x/b_doc"), MakeTextFileName("dir.v2\\x/b_doc", kHostDelimiters));
}

}  // namespace
