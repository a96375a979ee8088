// The one way files are replaced: what a temporary file looks like while the new contents are
// written, and that nothing of it stays when the replacement does not complete. The rules for
// permissions, links and full disks are tested through the text writer, as an ordinary user.
#include "file_replacement.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "quill_fixture.h"

using namespace quill_fixture;
using Lines = std::vector<std::string>;

namespace {

TEST(FileReplacement, NamedTemporaryIsBesideTheTargetUntilTheCommit) {
  TempDir folder;
  const std::string target = folder.file("out.pdf");
  writeFile(target, "old");
  FileReplacement replacement(pathFromUtf8(target), FileReplacement::Temporary::Named);
  ASSERT_EQ(replacement.error(), FileReplacementError::None);
  EXPECT_EQ(replacement.writePath().parent_path(), pathFromUtf8(folder.name()));
  // Another writer fills it by name, as Qt's PDF writer does.
  writeFile(utf8FromPath(replacement.writePath()), "new");
  EXPECT_EQ(folder.entries().size(), 2u);
  EXPECT_EQ(readFile(target), "old");
  ASSERT_TRUE(replacement.commit());
  EXPECT_EQ(readFile(target), "new");
  EXPECT_EQ(folder.entries(), Lines{"out.pdf"});
}

TEST(FileReplacement, WithoutACommitTheTargetStaysAndTheTemporaryGoes) {
  TempDir folder;
  const std::string target = folder.file("out.txt");
  writeFile(target, "old");
  for (const FileReplacement::Temporary kind : {FileReplacement::Temporary::Anonymous, FileReplacement::Temporary::Named}) {
    {
      FileReplacement replacement(pathFromUtf8(target), kind);
      ASSERT_TRUE(replacement.write("new contents"));
    }
    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(folder.entries(), Lines{"out.txt"});
  }
}

// Many files put in place together: new ones, replaced ones and of both kinds of temporary,
// none of them under its name before the commit; one whose write failed is reported and does
// not keep the others from their place.
TEST(FileReplacementBatch, PutsEveryWrittenFileInPlaceAndTellsEachOutcome) {
  TempDir folder;
  writeFile(folder.file("old1.txt"), "old one");
  writeFile(folder.file("old2.txt"), "old two");
  struct File {
    const char* name;
    FileReplacement::Temporary kind;
    bool fails;
  };
  const File files[] = {
      {"new1.txt", FileReplacement::Temporary::Anonymous, false},
      {"old1.txt", FileReplacement::Temporary::Anonymous, false},
      {"new2.txt", FileReplacement::Temporary::Named, false},
      {"old2.txt", FileReplacement::Temporary::Named, true},
      {"new3.txt", FileReplacement::Temporary::Anonymous, true},
  };
  FileReplacementBatch batch;
  for (const File& file : files) {
    auto replacement = std::make_unique<FileReplacement>(pathFromUtf8(folder.file(file.name)), file.kind);
    ASSERT_EQ(replacement->error(), FileReplacementError::None);
    if (file.kind == FileReplacement::Temporary::Named)
      writeFile(utf8FromPath(replacement->writePath()), std::string("new ") + file.name);
    else
      ASSERT_TRUE(replacement->write(std::string("new ") + file.name));
    if (file.fails) replacement->write(nullptr, std::size_t(-1) / 2);  // a write the system refuses
    batch.add(std::move(replacement));
  }
  EXPECT_EQ(readFile(folder.file("old1.txt")), "old one");
  EXPECT_FALSE(fileExists(folder.file("new1.txt")));
  const std::vector<std::unique_ptr<FileReplacement>> done = batch.commit();
  ASSERT_EQ(done.size(), std::size(files));
  for (std::size_t i = 0; i < done.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    EXPECT_EQ(done[i]->error(), files[i].fails ? FileReplacementError::Write : FileReplacementError::None);
    if (!files[i].fails) {
      EXPECT_EQ(readFile(folder.file(files[i].name)), std::string("new ") + files[i].name);
    }
  }
  EXPECT_EQ(readFile(folder.file("old2.txt")), "old two");
  EXPECT_EQ(folder.entries(), (Lines{"new1.txt", "new2.txt", "old1.txt", "old2.txt"}));
  EXPECT_EQ(batch.size(), 0u);
}

#ifdef __linux__
// A descriptor taken before the commit holds the very file that took the name, whichever kind
// of temporary and also when the file is written in place (a second link): after many files
// have replaced it and gone, none of them has its number, so the name leading to that number
// still means that file.
TEST(FileReplacement, TheWrittenFileHeldOpenKeepsItsNumberAfterItIsReplaced) {
  TempDir folder;
  const std::string target = folder.file("out.txt"), link = folder.file("link.txt");
  struct Case {
    const char* caption;
    FileReplacement::Temporary kind;
    bool linked;
  };
  for (const Case& c : {Case{"anonymous", FileReplacement::Temporary::Anonymous, false},
                        Case{"named", FileReplacement::Temporary::Named, false},
                        Case{"in place", FileReplacement::Temporary::Anonymous, true}}) {
    SCOPED_TRACE(c.caption);
    std::filesystem::remove(pathFromUtf8(link));
    writeFile(target, "old");
    if (c.linked) std::filesystem::create_hard_link(pathFromUtf8(target), pathFromUtf8(link));
    struct stat held;
    {
      FileReplacement replacement(pathFromUtf8(target), c.kind);
      if (c.kind == FileReplacement::Temporary::Named) writeFile(utf8FromPath(replacement.writePath()), "mine");
      else ASSERT_TRUE(replacement.write("mine"));
      const int fd = replacement.openWritten();
      ASSERT_GE(fd, 0);
      ASSERT_TRUE(replacement.commit());
      ASSERT_EQ(::fstat(fd, &held), 0);
      const std::optional<FileIdentity> identity = replacement.identity();
      ASSERT_TRUE(identity);
      EXPECT_EQ(identity->file, std::uint64_t(held.st_ino));
      EXPECT_EQ(identityOfFile(pathFromUtf8(target)), identity);
      if (c.linked) {
        ::close(fd);
        continue;  // the same file still, with its new contents
      }
      for (int i = 0; i < 50; ++i) {
        FileReplacement next(pathFromUtf8(target));
        ASSERT_TRUE(next.write("theirs " + std::to_string(i)));
        ASSERT_TRUE(next.commit());
        EXPECT_NE(next.identity(), identity) << i;
      }
      ::close(fd);
    }
  }
}

TEST(FileReplacement, AnonymousTemporaryHasNoNameWhileItIsWritten) {
  TempDir folder;
  const std::string target = folder.file("out.txt");
  FileReplacement replacement(pathFromUtf8(target));
  ASSERT_TRUE(replacement.write("new"));
  EXPECT_TRUE(folder.entries().empty());
  ASSERT_TRUE(replacement.commit());
  EXPECT_EQ(folder.entries(), Lines{"out.txt"});
}
#endif

#ifndef _WIN32
// What a signal handler calls: every named temporary not yet in place goes, the targets stay.
TEST(FileReplacement, PendingTemporariesAreRemovedForASignalHandler) {
  TempDir folder;
  writeFile(folder.file("a.pdf"), "old a");
  FileReplacement a(pathFromUtf8(folder.file("a.pdf")), FileReplacement::Temporary::Named);
  FileReplacement b(pathFromUtf8(folder.file("b.pdf")), FileReplacement::Temporary::Named);
  ASSERT_TRUE(a.write("new a"));
  ASSERT_TRUE(b.write("new b"));
  EXPECT_EQ(folder.entries().size(), 3u);
  RemovePendingTemporaries();
  EXPECT_EQ(folder.entries(), Lines{"a.pdf"});
  EXPECT_EQ(readFile(folder.file("a.pdf")), "old a");
}
#endif

}  // namespace
