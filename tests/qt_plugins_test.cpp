// Qt's plug-ins from its installed folder alone (qt_plugins.h), in the desktop program, and none
// at all in the converter as it writes a PDF: copies of both in a folder of their own, as in a shared tools folder,
// with a plug-in that marks its loading (planted_qt_plugin.cpp) and a qt.conf planted wherever
// Qt would look, run as a user runs them. Nothing planted runs, and both programs start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "quill_fixture.h"

namespace fs = std::filesystem;
using namespace quill_fixture;
using namespace std::string_literals;

namespace {

const std::string kLetter = quillDocument("Letter", "", "Dear QL user,\0"s);

// The folders of one run: the programs' copies in bin/, the folder they run in, and a folder
// elsewhere.
struct Tree {
  fs::path root, bin, work, other;
};

// The plug-in where Qt looks for themes from `folder`: in its platformthemes folder, or in itself
// for the platform's own folder.
void plantPlugin(const fs::path& folder, const char* below = "platformthemes") {
  fs::create_directories(folder / below);
  fs::copy_file(PLANTED_QT_PLUGIN, folder / below / "libplanted.so");
}

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  writeFile(file, text);
}

// What is planted where Qt would look, and the environment that leads it there.
struct Planting {
  const char* where;
  std::function<std::vector<std::string>(const Tree&)> plant;
};

const std::vector<Planting>& plantings() {
  static const std::vector<Planting> rows{
      {"beside the program",
       [](const Tree& tree) {
         plantPlugin(tree.bin);
         return std::vector<std::string>{};
       }},
      {"in QT_PLUGIN_PATH",
       [](const Tree& tree) {
         plantPlugin(tree.other);
         return std::vector<std::string>{"QT_PLUGIN_PATH=" + tree.other.string()};
       }},
      {"in QT_QPA_PLATFORM_PLUGIN_PATH",
       [](const Tree& tree) {
         plantPlugin(tree.other, "");
         plantPlugin(tree.other);
         return std::vector<std::string>{"QT_QPA_PLATFORM_PLUGIN_PATH=" + tree.other.string()};
       }},
      // Qt's own platforms there, so that Qt would go on to the planted theme.
      {"in the folder of a qt.conf beside the program",
       [](const Tree& tree) {
         plantPlugin(tree.other);
         fs::create_directory_symlink(fs::path(QT_PLUGINS_DIR) / "platforms", tree.other / "platforms");
         writeText(tree.bin / "qt.conf", "[Paths]\nPlugins=" + tree.other.string() + "\n");
         return std::vector<std::string>{};
       }},
      // No platform there: Qt would end the program.
      {"nothing but a qt6.conf beside the program naming an empty folder",
       [](const Tree& tree) {
         writeText(tree.bin / "qt6.conf", "[Paths]\nPrefix=" + tree.other.string() + "\n");
         return std::vector<std::string>{};
       }},
  };
  return rows;
}

// A tree with copies of both programs and, in every case, the plug-in in the folder of the run.
Tree plantedTree(const TempDir& folder, const Planting& planting, std::vector<std::string>& environment) {
  const fs::path root = pathFromUtf8(folder.name());
  Tree tree{root, root / "bin", root / "work", root / "other"};
  fs::create_directories(tree.bin);
  fs::create_directories(tree.other);
  // A link is the program's file under another name, as a copy is, without copying 60 MB for
  // each row; a copy where the folders lie on different file systems.
  for (const auto& [from, name] : {std::pair{PLAINTEX_CONVERT, "plaintex-convert"}, std::pair{PLAINTEX_DESKTOP, "plaintex"}}) {
    std::error_code linked;
    fs::create_hard_link(from, tree.bin / name, linked);
    if (linked) {
      fs::copy_file(from, tree.bin / name);
      fs::permissions(tree.bin / name, fs::perms::owner_all);
    }
  }
  plantPlugin(tree.work);
  writeFile(tree.work / "letter_doc", kLetter);
  environment = planting.plant(tree);
  environment.push_back("PLANTED_PLUGIN_MARKER=" + (root / "planted plug-in ran").string());
  environment.push_back("PLAINTEX_REGISTRY=" + (root / "Plaintex.reg").string());
  environment.push_back("QT_QPA_PLATFORM=offscreen");
  return tree;
}

// Starts the desktop program and waits until it has made its windows (their first show reads the
// settings, and makes the registry file when there is none), or until it ends; then ends it.
// Whether it got so far, and its messages.
bool desktopStarts(const Tree& tree, const process::Options& options, std::string& messages) {
  const fs::path err = process::detail::captureName("err");
  const pid_t child = ::fork();
  if (child == 0) {
    const int input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, 0) < 0) ::_exit(126);
    process::detail::exec((tree.bin / "plaintex").string(), {}, options, {}, err);
  }
  bool started = false, ended = false;
  // Only the wait is long: a loaded machine may take its time to start Qt.
  for (int tenth = 0; tenth < 1200 && !started && !ended; ++tenth) {
    started = fs::exists(tree.root / "Plaintex.reg");
    ended = !started && ::waitpid(child, nullptr, WNOHANG) == child;
    if (!started && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  messages = process::detail::slurp(err);
  fs::remove(err);
  return started;
}

TEST(QtPlugins, NothingPlantedRunsInThePdfWriterOrTheDesktopProgram) {
  for (const Planting& planting : plantings()) {
    SCOPED_TRACE(planting.where);
    TempDir folder;
    process::Options options;
    const Tree tree = plantedTree(folder, planting, options.environment);
    options.directory = tree.work.string();
    const process::Result converted =
        process::run((tree.bin / "plaintex-convert").string(), {"--to", "pdf", "letter_doc"}, options);
    EXPECT_EQ(converted.signal, 0);
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(converted.err,
              "plaintex-convert: letter_doc: warning: the paragraph table does not match the text; paragraphs written "
              "with default margins, alignment and tabs; the layout table is missing or damaged; default page "
              "layout used\n");
    EXPECT_EQ(readFile(tree.work / "letter.pdf").rfind("%PDF-", 0), 0u);
    EXPECT_FALSE(fs::remove(tree.root / "planted plug-in ran")) << "in the converter";
    std::string messages;
    EXPECT_TRUE(desktopStarts(tree, options, messages)) << messages;
    EXPECT_FALSE(fs::exists(tree.root / "planted plug-in ran")) << "in the desktop program";
  }
}

}  // namespace
