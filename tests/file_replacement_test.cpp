// The one way files are replaced: what a temporary file looks like while the new contents are
// written, and that nothing of it stays when the replacement does not complete. The rules for
// permissions, links and full disks are tested through the text writer, as an ordinary user.
#include "file_replacement.h"

#include <gtest/gtest.h>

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

#ifdef __linux__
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
