// The Qt application the PDF writer starts in the converter (offscreen_application.h), through
// the real program as a user runs it: a start that cannot be made fails each document's PDF with
// its reason while the run goes on, and a start leaves nothing in the temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "quill_fixture.h"

using namespace quill_fixture;
using namespace std::string_literals;

namespace {

const std::vector<std::string> kDocuments{"letter_doc", "memo_doc"};

// The documents of kDocuments in the folder, and what the converter warns of each.
std::string writeDocuments(const TempDir& folder) {
  std::string warnings;
  for (const std::string& document : kDocuments) {
    writeFile(folder.file(document), quillDocument("Letter", "", "Dear QL user,\0"s));
    warnings += "plaintex-convert: " + document +
                ": warning: the paragraph table does not match the text; paragraphs written with default margins, "
                "alignment and tabs; the layout table is missing or damaged; default page layout used\n";
  }
  return warnings;
}

// Runs the converter with `arguments` in `folder`, as `ulimit -n LIMIT` in a shell would: with
// the standard three files alone open in it (a test runner may have left more open to us).
process::Result runWithDescriptors(const TempDir& folder, const std::vector<std::string>& arguments, long limit) {
  process::Options options;
  options.directory = folder.name();
  options.descriptors = limit;
  // UBSan sees whether an object's memory can be read through a pipe of its own, which it cannot
  // open at such a limit either; it would take every exception the module catches for one of no
  // type. Those checks of the module's catch are left out; every other check stays.
  const TempDir sanitizerFolder;
  if (const char* sanitizer = std::getenv("UBSAN_OPTIONS")) {
    const std::string suppressions = sanitizerFolder.file("ubsan.supp");
    writeFile(suppressions, "vptr:writer_module.cpp\n");
    options.environment = {"UBSAN_OPTIONS="s + sanitizer + ":suppressions=" + suppressions};
  }
  const std::filesystem::path out = process::detail::captureName("out"), err = process::detail::captureName("err");
  const pid_t child = ::fork();
  if (child == 0) {
    const int input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, 0) < 0) ::_exit(126);
    ::closefrom(3);
    process::detail::exec(PLAINTEX_CONVERT, arguments, options, out, err);
  }
  process::Result result = process::detail::wait(child);
  result.out = process::detail::slurp(out);
  result.err = process::detail::slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return result;
}

// Six descriptors: the converter's own three, its document and its output leave one, too few for
// Qt's start, which on its own would end the program.
TEST(OffscreenApplication, AStartWithTooFewDescriptorsFailsEachPdfAndTheRunGoesOn) {
  TempDir folder;
  writeDocuments(folder);
  std::vector<std::string> arguments{"--to", "pdf"};
  arguments.insert(arguments.end(), kDocuments.begin(), kDocuments.end());
  const process::Result result = runWithDescriptors(folder, arguments, 6);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  std::string expected;
  for (const std::string& document : kDocuments) {
    expected += "plaintex-convert: " + document +
                ": warning: the paragraph table does not match the text; paragraphs written with default margins, "
                "alignment and tabs; the layout table is missing or damaged; default page layout used\n"
                "plaintex-convert: " + document + ": cannot start Qt to draw the PDF: Too many open files\n";
  }
  EXPECT_EQ(result.err, expected);
  EXPECT_EQ(folder.entries(), kDocuments);
}

// Without a runtime folder in the environment, or with one Qt would not take, Qt is given one of
// its own for its start, and it is gone when the run ends; a folder Qt takes is left as it was.
TEST(OffscreenApplication, AStartLeavesNothingInTheTemporaryFolder) {
  namespace fs = std::filesystem;
  struct Case {
    const char* runtime;
    std::optional<fs::perms> permissions;  // of the folder XDG_RUNTIME_DIR names; none: empty
  };
  const Case cases[] = {
      {"none", std::nullopt},
      {"the user's own", fs::perms::owner_all},
      {"open to others", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runtime);
    TempDir folder, temporary, runtime;
    if (c.permissions) fs::permissions(pathFromUtf8(runtime.name()), *c.permissions);
    const std::string warnings = writeDocuments(folder);
    process::Options options;
    options.directory = folder.name();
    options.environment = {"TMPDIR=" + temporary.name(), "XDG_RUNTIME_DIR="s + (c.permissions ? runtime.name() : "")};
    std::vector<std::string> arguments{"--to", "pdf", "-o", "out"};
    arguments.insert(arguments.end(), kDocuments.begin(), kDocuments.end());
    const process::Result result = process::run(PLAINTEX_CONVERT, arguments, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, warnings);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"letter_doc", "memo_doc", "out"}));
    EXPECT_EQ(readFile(folder.file("out/memo.pdf")).rfind("%PDF-", 0), 0u);
    EXPECT_EQ(temporary.entries(), std::vector<std::string>{});
    EXPECT_EQ(runtime.entries(), std::vector<std::string>{});
    if (c.permissions) {
      EXPECT_EQ(fs::status(pathFromUtf8(runtime.name())).permissions(), *c.permissions);
    }
  }
}

}  // namespace
