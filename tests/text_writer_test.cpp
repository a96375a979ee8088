// The text export: the suggested names under both rule sets, and the writer on a real disk, its
// file format and its failures.
#include "text_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <type_traits>

#include "quill_fixture.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace quill_fixture;
using namespace std::string_literals;
using Lines = std::vector<std::string>;

namespace {

// --- names ---

struct NameCase {
  const char* name;
  std::string_view delimiters;
  std::string quillName, textName;
};

class NameTable : public testing::TestWithParam<NameCase> {};

TEST_P(NameTable, SuggestsTheTextFileName) {
  const NameCase& row = GetParam();
  EXPECT_EQ(MakeTextFileName(row.quillName, row.delimiters), row.textName);
}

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

TEST(Names, HostDelimitersAreTheDefault) {
  EXPECT_EQ(MakeTextFileName("dir.v2\\x/b_doc"), MakeTextFileName("dir.v2\\x/b_doc", kHostDelimiters));
}

// --- the file format ---

TEST(Writer, LinesEndInCrLfAndKeepTheirBytes) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  WriteTextFile(name, Lines{"one", "", "\ttwo \xe9\x80\x7f", ""});
  EXPECT_EQ(readFile(name), "one\r\n\r\n\ttwo \xe9\x80\x7f\r\n\r\n");
}

TEST(Writer, NoLinesGiveAnEmptyFile) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  WriteTextFile(name, Lines{});
  EXPECT_TRUE(fileExists(name));
  EXPECT_EQ(readFile(name), "");
  writeFile(name, "old text");
  WriteTextFile(name, Lines{});
  EXPECT_EQ(readFile(name), "");
}

TEST(Writer, ReplacedLongerFileLeavesNoTail) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  writeFile(name, std::string(5000, 'o'));
  WriteTextFile(name, Lines{"new"});
  EXPECT_EQ(readFile(name), "new\r\n");
  EXPECT_EQ(folder.entries(), Lines{"out.txt"});
}

TEST(Writer, ProducerLinesOfAnyLengthArriveInOrder) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  std::string expected;
  WriteTextFile(name, [&expected](const LineSink& sink) {
    for (int i = 0; i < 20000; ++i) {
      const std::string line = i == 777 ? std::string(300000, 'L') : "line " + std::to_string(i);
      sink(line);
      expected += line + "\r\n";
    }
  });
  EXPECT_EQ(readFile(name), expected);
}

TEST(Writer, NonAsciiNameIsCreated) {
  TempDir folder;
  const std::string name = folder.file("Lettre d\xc3\xa9j\xc3\xa0 \xe2\x82\xac.txt");
  WriteTextFile(name, Lines{"x"});
  EXPECT_EQ(folder.entries(), Lines{"Lettre d\xc3\xa9j\xc3\xa0 \xe2\x82\xac.txt"});
  EXPECT_EQ(readFile(name), "x\r\n");
}

// --- failures ---

static_assert(std::is_base_of_v<std::runtime_error, ETextFileError>);

void expectError(const std::string& name, const std::string& message, const LineProducer& produce) {
  try {
    WriteTextFile(name, produce);
    ADD_FAILURE() << "no error for " << name;
  } catch (const ETextFileError& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
}

const LineProducer kSomeLines = [](const LineSink& sink) { sink("a"); };

TEST(Writer, MissingFolderCannotBeCreated) {
  TempDir folder;
  const std::string name = folder.file("missing/out.txt");
  expectError(name, "Cannot create file " + name, kSomeLines);
  EXPECT_TRUE(folder.entries().empty());
}

TEST(Writer, NameOfAFolderCannotBeCreated) {
  TempDir folder;
  const std::string name = folder.file("sub");
  std::filesystem::create_directory(pathFromUtf8(name));
  expectError(name, "Cannot create file " + name, kSomeLines);
  EXPECT_TRUE(std::filesystem::is_directory(pathFromUtf8(name)));
  EXPECT_EQ(folder.entries(), Lines{"sub"});
}

TEST(Writer, ProducerExceptionKeepsTheOldFileAndPassesOn) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  writeFile(name, "old text");
  EXPECT_THROW(WriteTextFile(name,
                             [](const LineSink& sink) {
                               for (int i = 0; i < 100000; ++i) sink("some text that reaches the disk");
                               throw std::logic_error("stop");
                             }),
               std::logic_error);
  EXPECT_EQ(readFile(name), "old text");
  EXPECT_EQ(folder.entries(), Lines{"out.txt"});
}

#ifndef _WIN32

// A file-size limit stands in for a full disk; with SIGXFSZ ignored the write fails with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int);
};

const LineProducer kManyLines = [](const LineSink& sink) {
  for (int i = 0; i < 10000; ++i) sink("a line of text that fills the disk");
};

TEST(Writer, FullDiskIsReportedAndKeepsTheOldFile) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  writeFile(name, "old text");
  {
    FileSizeLimit limit(4096);
    expectError(name, "Cannot write file " + name, kManyLines);
  }
  EXPECT_EQ(readFile(name), "old text");
  EXPECT_EQ(folder.entries(), Lines{"out.txt"});
}

TEST(Writer, FullDiskOnANewFileLeavesNothing) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  {
    FileSizeLimit limit(4096);
    expectError(name, "Cannot write file " + name, kManyLines);
  }
  EXPECT_TRUE(folder.entries().empty());
}

mode_t modeOf(const std::string& name) {
  struct stat status {};
  stat(name.c_str(), &status);
  return status.st_mode & 07777;
}

TEST(Writer, ReplacedFileKeepsItsPermissions) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  writeFile(name, "old");
  chmod(name.c_str(), 0604);
  WriteTextFile(name, Lines{"new"});
  EXPECT_EQ(modeOf(name), 0604u);
  EXPECT_EQ(readFile(name), "new\r\n");
}

TEST(Writer, ReplacedFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir folder;
  const std::string name = folder.file("out.txt");
  writeFile(name, "old");
  ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
  WriteTextFile(name, Lines{"new"});
  struct stat status {};
  stat(name.c_str(), &status);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
}

TEST(Writer, NewFileGetsTheUsualPermissions) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  const mode_t mask = umask(022);
  WriteTextFile(name, Lines{"new"});
  umask(mask);
  EXPECT_EQ(modeOf(name), 0644u);
}

TEST(Writer, SymbolicLinkIsFollowedAndStays) {
  TempDir folder;
  const std::string target = folder.file("target.txt");
  const std::string link = folder.file("link.txt");
  writeFile(target, "old");
  std::filesystem::create_symlink("target.txt", pathFromUtf8(link));
  WriteTextFile(link, Lines{"new"});
  EXPECT_TRUE(std::filesystem::is_symlink(pathFromUtf8(link)));
  EXPECT_EQ(readFile(target), "new\r\n");
  EXPECT_EQ(folder.entries(), (Lines{"link.txt", "target.txt"}));
}

TEST(Writer, DanglingSymbolicLinkCreatesItsTarget) {
  TempDir folder;
  const std::string link = folder.file("link.txt");
  std::filesystem::create_symlink("target.txt", pathFromUtf8(link));
  WriteTextFile(link, Lines{"new"});
  EXPECT_TRUE(std::filesystem::is_symlink(pathFromUtf8(link)));
  EXPECT_EQ(readFile(folder.file("target.txt")), "new\r\n");
}

TEST(Writer, HardLinkedFileIsWrittenInPlace) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  const std::string other = folder.file("other.txt");
  writeFile(name, "old text");
  std::filesystem::create_hard_link(pathFromUtf8(name), pathFromUtf8(other));
  WriteTextFile(name, Lines{"new"});
  EXPECT_EQ(readFile(other), "new\r\n");
  EXPECT_EQ(std::filesystem::hard_link_count(pathFromUtf8(name)), 2u);
}

TEST(Writer, DeviceIsWrittenInPlace) {
  EXPECT_NO_THROW(WriteTextFile("/dev/null", Lines{"gone"}));
}

TEST(Writer, FifoWithoutReaderCannotBeCreatedAndDoesNotBlock) {
  TempDir folder;
  const std::string name = folder.file("pipe");
  ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
  expectError(name, "Cannot create file " + name, kSomeLines);
}

TEST(Writer, FileInAReadOnlyFolderIsStillWritten) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  writeFile(name, "old text");
  chmod(folder.name().c_str(), 0555);
  WriteTextFile(name, Lines{"new"});
  chmod(folder.name().c_str(), 0755);
  EXPECT_EQ(readFile(name), "new\r\n");
  EXPECT_EQ(folder.entries(), Lines{"out.txt"});
}

#endif

}  // namespace
