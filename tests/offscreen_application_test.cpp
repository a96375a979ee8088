// The Qt application the PDF writer starts in the converter (offscreen_application.h), through
// the real program as a user runs it: a start that cannot be made (too few descriptors, a broken
// Qt installation) fails each document's PDF with its reason while the run goes on, and a start
// leaves nothing in the temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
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

// What the converter says of each document of kDocuments whose PDF Qt could not start for.
std::string pdfFailures(const std::string& reason) {
  std::string messages;
  for (const std::string& document : kDocuments) {
    messages += "plaintex-convert: " + document +
                ": warning: the paragraph table does not match the text; paragraphs written with default margins, "
                "alignment and tabs; the layout table is missing or damaged; default page layout used\n"
                "plaintex-convert: " + document + ": cannot start Qt to draw the PDF: " + reason + "\n";
  }
  return messages;
}

// What a run that could not be made up to its start gives.
constexpr int kNotPrepared = 125;

// Runs the converter on kDocuments --to pdf in `folder` as a shell would start it: with the
// standard three files alone open in it (a test runner may have left more open to us), at most
// `limit` of them at once when one is given (`ulimit -n`), after `prepare` in the new process
// (which may refuse: the status is then kNotPrepared).
process::Result runPdf(const TempDir& folder, long limit, const std::function<bool()>& prepare = {}) {
  process::Options options;
  options.directory = folder.name();
  options.descriptors = limit;
  // UBSan sees whether an object's memory can be read through a pipe of its own, which it cannot
  // open at such a limit either; it would take every exception the module catches for one of no
  // type. Those checks of the module's catch are left out; every other check stays.
  const TempDir sanitizerFolder;
  if (const char* sanitizer = std::getenv("UBSAN_OPTIONS"); sanitizer && limit > 0) {
    const std::string suppressions = sanitizerFolder.file("ubsan.supp");
    writeFile(suppressions, "vptr:writer_module.cpp\n");
    options.environment = {"UBSAN_OPTIONS="s + sanitizer + ":suppressions=" + suppressions};
  }
  std::vector<std::string> arguments{"--to", "pdf"};
  arguments.insert(arguments.end(), kDocuments.begin(), kDocuments.end());
  const std::filesystem::path out = process::detail::captureName("out"), err = process::detail::captureName("err");
  const pid_t child = ::fork();
  if (child == 0) {
    const int input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, 0) < 0) ::_exit(126);
    ::closefrom(3);
    if (prepare && !prepare()) ::_exit(kNotPrepared);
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
  const process::Result result = runPdf(folder, 6);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, pdfFailures("Too many open files"));
  EXPECT_EQ(folder.entries(), kDocuments);
}

// A Qt installation whose offscreen platform is missing, or cannot be loaded (it needs a library
// that is not there, broken_platform_plugin.cpp): a folder of either kind is mounted in place of
// Qt's platforms for the converter alone, in a mount namespace of its own.
TEST(OffscreenApplication, AQtWithoutAnOffscreenPlatformFailsEachPdfAndTheRunGoesOn) {
  const std::string platforms = QT_PLUGINS_DIR "/platforms";
  struct Case {
    const char* what;
    bool planted;  // the broken plug-in in the folder, under the real one's name
    std::string reason;
  };
  const Case cases[] = {
      {"missing", false, "no offscreen platform plug-in in " + platforms},
      {"unloadable", true,
       "Cannot load library " + platforms +
           "/libqoffscreen.so: (libvanished_library.so: cannot open shared object file: No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder, replacement;
    writeDocuments(folder);
    if (c.planted)
      std::filesystem::copy_file(BROKEN_PLATFORM_PLUGIN, pathFromUtf8(replacement.file("libqoffscreen.so")));
    const process::Result result = runPdf(folder, 0, [&] {
      return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             ::mount(replacement.name().c_str(), platforms.c_str(), nullptr, MS_BIND, nullptr) == 0;
    });
    if (result.status == kNotPrepared) GTEST_SKIP() << "a mount namespace of its own is refused here";
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, pdfFailures(c.reason));
    EXPECT_EQ(folder.entries(), kDocuments);
  }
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
