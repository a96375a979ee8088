// The text export: the writer on a real disk, its file format and its failures.
#include "text_writer.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <type_traits>

#include "file_size_limit.h"
#include "quill_fixture.h"
#include "unprivileged.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#endif

using namespace quill_fixture;
using namespace std::string_literals;
using Lines = std::vector<std::string>;

namespace {

// The lines as the windows program saves them: one after another from its producer.
void writeLines(const std::string& name, const Lines& lines) {
  // WriteTextFile calls the producer with a sink, and each call of the sink hands over one line
  // without its line end. The writer adds the CR LF itself, so the strings passed here must not
  // carry one.
  WriteTextFile(name, [&lines](const LineSink& sink) {
    for (const std::string& line : lines) sink(line);
  });
}

// --- the file format ---

TEST(Writer, LinesEndInCrLfAndKeepTheirBytes) {
  // CR LF ends a line rather than standing between two: the four lines give four pairs, so the
  // last empty string still adds "\r\n". The bytes \xe9\x80 are no valid UTF-8, so the test fails
  // if the writer converts or checks the encoding.
  TempDir folder;
  const std::string name = folder.file("out.txt");
  writeLines(name, Lines{"one", "", "\ttwo \xe9\x80\x7f", ""});
  EXPECT_EQ(readFile(name), "one\r\n\r\n\ttwo \xe9\x80\x7f\r\n\r\n");
}

// A producer that calls its sink zero times still makes a file.
TEST(Writer, NoLinesGiveAnEmptyFile) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  writeLines(name, Lines{});
  EXPECT_TRUE(fileExists(name));
  EXPECT_EQ(readFile(name), "");
  // The second half starts from a file with text in it: zero lines must empty it, not leave it as
  // it was because there was nothing to write.
  writeFile(name, "old text");
  writeLines(name, Lines{});
  EXPECT_EQ(readFile(name), "");
}

TEST(Writer, ReplacedLongerFileLeavesNoTail) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  // The old file has 5000 bytes and the new text 5. Writing over the start without cutting the
  // file would leave 4995 letters behind, and the list of names below shows that no temporary
  // stayed either.
  writeFile(name, std::string(5000, 'o'));
  writeLines(name, Lines{"new"});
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
  // The name is given as UTF-8 bytes with two accented letters and a euro sign. Listing the folder
  // must give back the same bytes, which fails if the name is taken to be in some other encoding
  // on its way to the system.
  const std::string name = folder.file("Lettre d\xc3\xa9j\xc3\xa0 \xe2\x82\xac.txt");
  writeLines(name, Lines{"x"});
  EXPECT_EQ(folder.entries(), Lines{"Lettre d\xc3\xa9j\xc3\xa0 \xe2\x82\xac.txt"});
  EXPECT_EQ(readFile(name), "x\r\n");
}

// --- failures ---

static_assert(std::is_base_of_v<std::runtime_error, ETextFileError>);

// Passes only for an ETextFileError with exactly this message. An exception of another type is not
// caught here and goes on to the test framework, which fails the test. The failures are non-fatal,
// so the caller's checks of what is left on the disk still run.
void expectError(const std::string& name, const std::string& message, const LineProducer& produce) {
  try {
    WriteTextFile(name, produce);
    ADD_FAILURE() << "no error for " << name;
  } catch (const ETextFileError& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
}

// One short line is enough for the cases where the file must be refused before its content
// matters.
const LineProducer kSomeLines = [](const LineSink& sink) { sink("a"); };

TEST(Writer, MissingFolderCannotBeCreated) {
  TempDir folder;
  const std::string name = folder.file("missing/out.txt");
  expectError(name, "Cannot create file " + name, kSomeLines);
  // The writer must not make the missing folder on its own, so nothing at all may appear here.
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

#ifdef _WIN32
// A constant rather than more #ifdefs in the test: both ways of its condition are then compiled on
// each system.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// The message stays the one the window shows; the system's reason comes beside it, for the
// converter to say after the message.
TEST(Writer, AFileThatCannotBeCreatedCarriesTheSystemsReason) {
  // One way for the creation to fail: make sets the obstacle up under the full path, and reason is
  // the code expected beside the message.
  struct Row {
    const char* name;
    std::function<void(const std::string&)> make;
    std::error_code reason;
  };
  // The first row needs no preparation, as the folder "missing" simply does not exist. The FIFO
  // row is left out on Windows, where there is no mkfifo.
  const Row rows[] = {
      {"missing/out.txt", [](const std::string&) {}, std::make_error_code(std::errc::no_such_file_or_directory)},
      {"sub", [](const std::string& name) { std::filesystem::create_directory(pathFromUtf8(name)); },
       std::make_error_code(std::errc::is_a_directory)},
#ifndef _WIN32
      {"fifo", [](const std::string& name) { ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); }, NotARegularFile()},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder for each row, so that one row's obstacle cannot be the cause of the next row's
    // error.
    TempDir folder;
    const std::string name = folder.file(row.name);
    row.make(name);
    try {
      WriteTextFile(name, kSomeLines);
      ADD_FAILURE() << "no error";
    } catch (const ETextFileError& error) {
      EXPECT_EQ(std::string(error.what()), "Cannot create file " + name);
      // Checked on both systems: even where the code is not compared below, it must be set, that
      // is, not zero.
      EXPECT_TRUE(error.Reason());
      // Windows says its own codes ("The system cannot find the path specified."), which this
      // compiler's library maps to no portable condition; a folder's reason is the program's own.
      const bool portable = !kWindows || row.reason == std::errc::is_a_directory;
      if (portable) {
        EXPECT_EQ(error.Reason(), row.reason) << error.Reason().message();
      }
    }
  }
}

TEST(Writer, ProducerExceptionKeepsTheOldFileAndPassesOn) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  writeFile(name, "old text");
  EXPECT_THROW(WriteTextFile(name,
                             [](const LineSink& sink) {
                               // 100000 lines of 31 characters and a CR LF come to about 3.3 MB
                               // before the throw, so the exception arrives in the middle of a
                               // long write and not before it has begun. std::logic_error is no
                               // relative of ETextFileError, so the writer must let it through as
                               // it is and still drop the unfinished text.
                               for (int i = 0; i < 100000; ++i) sink("some text that reaches the disk");
                               throw std::logic_error("stop");
                             }),
               std::logic_error);
  EXPECT_EQ(readFile(name), "old text");
  EXPECT_EQ(folder.entries(), Lines{"out.txt"});
}

// A file of several names is written in place, so that every name sees the new text; the text
// waits in the temporary folder first, and nothing of it stays there or beside the file.
TEST(Writer, HardLinkedFileIsWrittenInPlace) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  const std::string other = folder.file("other.txt");
  writeFile(name, "old text");
  std::filesystem::create_hard_link(pathFromUtf8(name), pathFromUtf8(other));
  // Counts the writer's temporaries in the system's temporary folder by the start of their names.
  // rfind with position 0 can match only at the very beginning, so it serves as a prefix test, and
  // its true or false is added as 1 or 0.
  const auto temporaries = [] {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
      count += entry.path().filename().string().rfind(".plaintex-", 0) == 0;
    return count;
  };
  // The number is compared with the one from before the writes, not with zero, as the folder is
  // shared and may already hold such files.
  const std::size_t before = temporaries();
  // First a text longer than the old one (36 bytes for 8), then a shorter one (5 bytes), so
  // writing in place has to both extend the file and cut it. Each is read through the other name:
  // a new file renamed over out.txt would leave other.txt with the old text.
  writeLines(name, Lines{"a longer new text than the old one"});
  EXPECT_EQ(readFile(other), "a longer new text than the old one\r\n");
  writeLines(name, Lines{"new"});
  EXPECT_EQ(readFile(other), "new\r\n");
  EXPECT_EQ(folder.entries(), (Lines{"other.txt", "out.txt"}));
  EXPECT_EQ(temporaries(), before);
}

#ifdef _WIN32
// A read-only file is one the user could not open for writing: it is refused and keeps its text
// and its read-only bit.
TEST(Writer, ReadOnlyFileIsRefused) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  writeFile(name, "old text");
  const std::wstring wide = pathFromUtf8(name).wstring();
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
  expectError(name, "Cannot create file " + name, kSomeLines);
  // Looked at before the attribute is cleared on the next line, which would hide a writer that had
  // removed it.
  EXPECT_TRUE(GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_READONLY);
  // Windows' DeleteFile refuses a file with the read-only attribute, so it has to be off before
  // the file can be removed that way.
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(readFile(name), "old text");
  EXPECT_EQ(folder.entries(), Lines{"out.txt"});
}
#endif

#ifndef _WIN32

// 10000 lines of 34 characters and a CR LF make 360000 bytes, far beyond the limit of 4096 that
// the next two tests set.
const LineProducer kManyLines = [](const LineSink& sink) {
  for (int i = 0; i < 10000; ++i) sink("a line of text that fills the disk");
};

TEST(Writer, FullDiskIsReportedAndKeepsTheOldFile) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  writeFile(name, "old text");
  {
    // The limit lives only as long as this block, so it is gone when the results are examined. The
    // message is "Cannot write", not "Cannot create": here the failure comes while the text is
    // being written.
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
  // With no old file to keep, neither a partly written out.txt nor a temporary may remain.
  EXPECT_TRUE(folder.entries().empty());
}

// The permission bits with set-user-ID, set-group-ID and sticky, without the file type that
// st_mode also holds. The structure starts zeroed, so if stat fails the result is 0, which matches
// none of the modes expected below.
mode_t modeOf(const std::string& name) {
  struct stat status {};
  stat(name.c_str(), &status);
  return status.st_mode & 07777;
}

TEST(Writer, ReplacedFileKeepsItsPermissions) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  writeFile(name, "old");
  // 0604 is a mode that a newly created file would not get under a usual umask such as 022, which
  // gives 0644. It can only be there afterwards if it was kept or carried over. chmod sets it
  // exactly, whatever the umask.
  chmod(name.c_str(), 0604);
  writeLines(name, Lines{"new"});
  EXPECT_EQ(modeOf(name), 0604u);
  EXPECT_EQ(readFile(name), "new\r\n");
}

TEST(Writer, ReplacedFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir folder;
  const std::string name = folder.file("out.txt");
  writeFile(name, "old");
  // The ids only have to differ from root's 0: a replacement file made by root would belong to 0
  // unless the writer hands it to the old owner and group.
  ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
  writeLines(name, Lines{"new"});
  struct stat status {};
  stat(name.c_str(), &status);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
}

TEST(Writer, NewFileGetsTheUsualPermissions) {
  TempDir folder;
  const std::string name = folder.file("out.txt");
  // The umask is set for the test so that the result does not depend on who runs it: 0666 without
  // 022 is 0644. A temporary created with 0600 and then renamed would show here. The mask belongs
  // to the whole process, so it is put back straight after the write.
  const mode_t mask = umask(022);
  writeLines(name, Lines{"new"});
  umask(mask);
  EXPECT_EQ(modeOf(name), 0644u);
}

TEST(Writer, SymbolicLinkIsFollowedAndStays) {
  TempDir folder;
  const std::string target = folder.file("target.txt");
  const std::string link = folder.file("link.txt");
  writeFile(target, "old");
  // The link's text is relative and counts from the link's own folder, not from the current
  // directory. A writer that resolves links itself has to join the two.
  std::filesystem::create_symlink("target.txt", pathFromUtf8(link));
  writeLines(link, Lines{"new"});
  EXPECT_TRUE(std::filesystem::is_symlink(pathFromUtf8(link)));
  EXPECT_EQ(readFile(target), "new\r\n");
  EXPECT_EQ(folder.entries(), (Lines{"link.txt", "target.txt"}));
}

// The link exists but its target does not, so the file must appear under the target's name, with
// the link left in place.
TEST(Writer, DanglingSymbolicLinkCreatesItsTarget) {
  TempDir folder;
  const std::string link = folder.file("link.txt");
  std::filesystem::create_symlink("target.txt", pathFromUtf8(link));
  writeLines(link, Lines{"new"});
  EXPECT_TRUE(std::filesystem::is_symlink(pathFromUtf8(link)));
  EXPECT_EQ(readFile(folder.file("target.txt")), "new\r\n");
}


// Only a regular file is written: what is no file is refused without a byte reaching it, also a
// FIFO that a reader waits on.
TEST(Writer, WhatIsNoRegularFileIsRefused) {
  TempDir folder;
  // This FIFO has no reader, and an ordinary open for writing would wait for one without end. The
  // writer has to find out what it is before such an open.
  const std::string fifo = folder.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string waited = folder.file("waited");
  ASSERT_EQ(mkfifo(waited.c_str(), 0600), 0);
  // With O_NONBLOCK the reading end opens at once although there is no writer. It stays open
  // during the attempts, so opening this FIFO for writing would succeed and a line could really
  // get through.
  const int reader = open(waited.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string socketName = folder.file("socket");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array, and the name must fit with its terminating zero, hence less
  // than and not equal. The copy below takes that zero along with its size() + 1.
  ASSERT_LT(socketName.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketName.c_str(), socketName.size() + 1);
  // It is bind that creates the socket's entry in the folder.
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  for (const std::string& name : {std::string("/dev/null"), fifo, waited, socketName}) {
    SCOPED_TRACE(name);
    expectError(name, "Cannot create file " + name, kSomeLines);
  }
  char byte;
  // read gives 0 when no writer has the FIFO open and -1 when one has but sent nothing. Only a
  // byte that arrived gives 1.
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
  close(listener);
}

// A path as long as a path may be: the temporary's longer name must not make it too long.
TEST(Writer, AFileWhosePathIsAsLongAsAPathMayBeIsReplacedAndCreated) {
  TempDir folder;
  std::string path = folder.name();
  // The loop adds folders of 201 bytes, slash included, while at least 13 bytes would remain for a
  // file name. With a PATH_MAX of 4096 it goes on while the path is shorter than 3881, and so
  // normally ends between 3881 and 4081. That leaves a name of 213 down to 13 letters, within the
  // usual limit of 255 for one name.
  const std::string step(200, 'd');
  while (path.size() + 1 + step.size() + 1 + 12 < PATH_MAX - 1) path += "/" + step;
  std::filesystem::create_directories(path);
  // The slash and the letters fill the path up to PATH_MAX - 1, as PATH_MAX counts the terminating
  // zero too. For a folder path of 4000 bytes and a PATH_MAX of 4096 that is 4000 + 1 + 94 = 4095.
  const std::string old = path + "/" + std::string(PATH_MAX - 2 - path.size(), 'o');
  // The same length with another last letter, so that creating a file is tried at the limit as
  // well as replacing one.
  const std::string fresh = old.substr(0, old.size() - 1) + "n";
  ASSERT_EQ(old.size(), std::size_t(PATH_MAX - 1));
  writeFile(old, "old");
  writeLines(old, Lines{"new"});
  writeLines(fresh, Lines{"fresh"});
  EXPECT_EQ(readFile(old), "new\r\n");
  EXPECT_EQ(readFile(fresh), "fresh\r\n");
  // Only the two files: a temporary left under a shorter name would make it three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path), std::filesystem::directory_iterator()), 2);
}

// --- as an ordinary user ---

namespace user = unprivileged;

// One row of the table below: setup prepares the folder, the writer then runs as the ordinary
// user, and the inspected file and the folder's names are compared. The file written and the file
// inspected differ where links are involved, to see the effect through the other name.
struct UserCase {
  const char* name;
  std::string tmpfs;  // mount options of a tmpfs over the folder, or none
  std::function<void(const std::string& folder)> setup;
  std::string written;    // the name written, in the folder
  std::size_t lines;      // of 100 bytes each
  std::string message;    // what the writer says, with the folder's name for "@"; empty for success
  std::string inspected;  // the file read afterwards
  std::string bytes;      // its bytes afterwards; "new" for the new text
  Lines entries;          // the folder's names afterwards
};

const std::string kOld = "old text";
// 98 letters and the CR LF make 100 bytes, so a row's size is easy to hold against its disk: on
// 64k (65536 bytes), 2000 lines (200000 bytes) do not fit and 300 lines (30000 bytes) do.
const std::string kLine(98, 'n');

std::string newText(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) text += kLine + "\r\n";
  return text;
}

// The test framework finds this overload by the parameter's type and prints a row by its name.
// Without it a failure would show the raw bytes of the structure.
void PrintTo(const UserCase& row, std::ostream* out) { *out << row.name; }

class AsAnOrdinaryUser : public testing::TestWithParam<UserCase> {};

TEST_P(AsAnOrdinaryUser, WritesOrRefusesAndKeepsTheOldFile) {
  const UserCase& row = GetParam();
  // The action runs in a process of its own under another user, so it reports by the string it
  // returns instead of by checks inside it. Only ETextFileError becomes a message: any other
  // exception is left for the helper to report as a failure.
  const user::Outcome outcome = user::run(
      row.setup,
      [&row](const std::string& folder) -> std::string {
        try {
          WriteTextFile(folder + "/" + row.written, [&row](const LineSink& sink) {
            for (std::size_t i = 0; i < row.lines; ++i) sink(kLine);
          });
          return "";
        } catch (const ETextFileError& error) {
          std::string message = error.what();
          // The folder's name differs from run to run, so it becomes "@" before the comparison. A
          // message without the folder in it comes back unchanged and then fails against the row's
          // text.
          const std::size_t at = message.find(folder);
          return at == std::string::npos ? message : message.replace(at, folder.size(), "@");
        }
      },
      row.inspected, row.tmpfs);
  if (!outcome.skipped.empty()) GTEST_SKIP() << outcome.skipped;
  EXPECT_EQ(outcome.message, row.message);
  // "new" stands for the whole text of the row's lines. It cannot be mistaken for the old content,
  // which is "old text". A file that is not there is expected as empty bytes, as in the row
  // ReadOnlyFolderTakesNoNewFile.
  EXPECT_EQ(outcome.bytes, row.bytes == "new" ? newText(row.lines) : row.bytes);
  EXPECT_EQ(outcome.entries, row.entries);
}

// The helper skips only where it cannot change user: a case that then throws what no test
// expects, or dies, fails the test instead of turning into a skip.
TEST(UnprivilegedCase, ThatThrowsOrDiesFailsTheTestInsteadOfSkipping) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can change user";
  struct Row {
    const char* name;
    std::function<std::string(const std::string&)> action;
    const char* failure;
  };
  // The three ways an action can end badly: an exception with a text, a thrown value without one,
  // and std::abort, which raises SIGABRT, signal 6.
  const Row rows[] = {
      {"a std::exception", [](const std::string&) -> std::string { throw std::logic_error("wrong kind"); },
       "the case threw an exception: wrong kind"},
      {"anything else", [](const std::string&) -> std::string { throw 42; },
       "the case threw an exception that is no std::exception"},
      {"a crash", [](const std::string&) -> std::string { std::abort(); },
       "the case's process died as the user (killed by signal 6)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    user::Outcome outcome;
    // Passes only if the helper reports exactly one non-fatal failure containing this text. The
    // macro catches that failure, so it does not count against this test. The outcome is assigned
    // inside it, to be looked at afterwards.
    EXPECT_NONFATAL_FAILURE(outcome = user::run([](const std::string&) {}, row.action, "out.txt"), row.failure);
    EXPECT_EQ(outcome.skipped, "");
  }
}

void fileOfTheUser(const std::string& folder, const char* name, mode_t mode) {
  user::makeFile(folder + "/" + name, kOld, user::kUser, mode);
}

// "Cannot create" and "Cannot write" tell the rows' failures apart. With nr_inodes=2 the tmpfs's
// root folder and out.txt use up both inodes, so no temporary can be made beside the file. With
// size=64k one can be made, and the 200000 bytes fail later. Each row's name becomes part of its
// test's name, so it must be unique and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Writer, AsAnOrdinaryUser,
    testing::Values(
        UserCase{"ReadOnlyTargetIsRefused", "", [](const std::string& f) { fileOfTheUser(f, "out.txt", 0444); },
                 "out.txt", 1, "Cannot create file @/out.txt", "out.txt", kOld, {"out.txt"}},
        UserCase{"ReadOnlyFolderWithAWritableFileIsWrittenInPlace", "",
                 [](const std::string& f) {
                   fileOfTheUser(f, "out.txt", 0644);
                   // Without write permission on the folder no file can be created in it or
                   // renamed over another, so the file itself has to be opened and written. The
                   // mode is set last, after the file has been made.
                   chmod(f.c_str(), 0555);
                 },
                 "out.txt", 3, "", "out.txt", "new", {"out.txt"}},
        UserCase{"ReadOnlyFolderWithAReadOnlyFileIsRefused", "",
                 [](const std::string& f) {
                   // Now both ways are closed: the folder takes no replacement and the file itself
                   // may not be written.
                   fileOfTheUser(f, "out.txt", 0444);
                   chmod(f.c_str(), 0555);
                 },
                 "out.txt", 3, "Cannot create file @/out.txt", "out.txt", kOld, {"out.txt"}},
        UserCase{"ReadOnlyFolderTakesNoNewFile", "", [](const std::string& f) { chmod(f.c_str(), 0555); }, "out.txt",
                 1, "Cannot create file @/out.txt", "out.txt", "", {}},
        UserCase{"FullDiskKeepsTheOldFile", "size=64k",
                 [](const std::string& f) { fileOfTheUser(f, "out.txt", 0644); }, "out.txt", 2000,
                 "Cannot write file @/out.txt", "out.txt", kOld, {"out.txt"}},
        UserCase{"NoFreeInodesKeepsTheOldFile", "nr_inodes=2",
                 [](const std::string& f) { fileOfTheUser(f, "out.txt", 0644); }, "out.txt", 1,
                 "Cannot create file @/out.txt", "out.txt", kOld, {"out.txt"}},
        UserCase{"AnotherUsersWritableFileInAStickyFolderIsRefused", "",
                 [](const std::string& f) {
                   user::makeSticky(f);
                   // The mode 0666 would let the user write into the file, yet it is refused: in a
                   // sticky folder the file's owner matters, not its permission bits alone.
                   user::makeFile(f + "/out.txt", kOld, user::kOtherUser, 0666);
                 },
                 "out.txt", 3, "Cannot create file @/out.txt", "out.txt", kOld, {"out.txt"}},
        UserCase{"TheFolderOwnersWritableFileInAStickyFolderIsWrittenInPlace", "",
                 [](const std::string& f) {
                   user::makeSticky(f);
                   // Differs from the row before only in the file's owner, 0 instead of the other
                   // user, and that turns the refusal into a write in place.
                   user::makeFile(f + "/out.txt", kOld, 0, 0666);
                 },
                 "out.txt", 3, "", "out.txt", "new", {"out.txt"}},
        UserCase{"HardLinkedFileOnAFullDiskKeepsItsText", "size=64k",
                 [](const std::string& f) {
                   fileOfTheUser(f, "out.txt", 0644);
                   // Without the second name the row would test an ordinary file, so a failed link
                   // ends the process instead of letting the case go on.
                   if (link((f + "/out.txt").c_str(), (f + "/link.txt").c_str()) != 0) std::abort();
                 },
                 "out.txt", 2000, "Cannot create file @/out.txt", "link.txt", kOld, {"link.txt", "out.txt"}},
        UserCase{"HardLinkedFileWithRoomIsWrittenInPlace", "size=64k",
                 [](const std::string& f) {
                   fileOfTheUser(f, "out.txt", 0644);
                   // The text is read back as link.txt although out.txt was written, so a
                   // replacement under the one name would show the old text here.
                   if (link((f + "/out.txt").c_str(), (f + "/link.txt").c_str()) != 0) std::abort();
                 },
                 "out.txt", 300, "", "link.txt", "new", {"link.txt", "out.txt"}},
        UserCase{"ReadOnlyFolderOnAFullDiskKeepsTheFile", "size=64k",
                 [](const std::string& f) {
                   fileOfTheUser(f, "out.txt", 0644);
                   // The closed folder rules out a replacement and the disk has no room for the
                   // 200000 bytes. The old text must survive all the same, so it may not be cut
                   // before it is known that the new text fits.
                   chmod(f.c_str(), 0555);
                 },
                 "out.txt", 2000, "Cannot create file @/out.txt", "out.txt", kOld, {"out.txt"}},
        UserCase{"LinkPlantedInAStickyFolderIsNotFollowed", "",
                 [](const std::string& f) {
                   user::makeSticky(f);
                   // The target belongs to the user, who may write it. Only the owner of the link,
                   // made on the next line, stands in the way.
                   fileOfTheUser(f, "private.txt", 0600);
                   user::makeLink(f + "/out.txt", "private.txt", user::kOtherUser);
                 },
                 "out.txt", 1, "Cannot create file @/out.txt", "private.txt", kOld, {"out.txt", "private.txt"}},
        UserCase{"OwnLinkInAStickyFolderIsFollowed", "",
                 [](const std::string& f) {
                   user::makeSticky(f);
                   fileOfTheUser(f, "private.txt", 0600);
                   // The same folder and target, but the link is the user's own: it is followed
                   // and the target takes the new text.
                   user::makeLink(f + "/out.txt", "private.txt", user::kUser);
                 },
                 "out.txt", 1, "", "private.txt", "new", {"out.txt", "private.txt"}},
        UserCase{"LinkToAReadOnlyFileIsRefused", "",
                 [](const std::string& f) {
                   // The link can be followed here, but the permissions that count are those of
                   // the file it leads to.
                   fileOfTheUser(f, "target.txt", 0444);
                   user::makeLink(f + "/out.txt", "target.txt", user::kUser);
                 },
                 "out.txt", 1, "Cannot create file @/out.txt", "target.txt", kOld, {"out.txt", "target.txt"}},
        UserCase{"LinkToAWritableFileReplacesItAndStays", "",
                 [](const std::string& f) {
                   fileOfTheUser(f, "target.txt", 0640);
                   user::makeLink(f + "/out.txt", "target.txt", user::kUser);
                 },
                 "out.txt", 1, "", "target.txt", "new", {"out.txt", "target.txt"}}),
    [](const testing::TestParamInfo<UserCase>& info) { return std::string(info.param.name); });

#endif

}  // namespace
