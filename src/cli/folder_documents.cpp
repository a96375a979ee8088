#include "folder_documents.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "batch.h"
#include "file_name.h"
#include "medium_documents.h"

namespace fs = std::filesystem;

namespace {

// Filled before the run's threads start and only read while they run.
std::map<std::string, std::string> mirrored;

// Where a link leads: inside the folder given (`root` or under it), out of it, or nowhere.
enum class LinkGoal { Inside, Outside, Nowhere };

LinkGoal goalOf(const fs::path& link, const fs::path& root) {
  std::error_code error;
  const fs::path target = fs::canonical(link, error);
  if (error) return LinkGoal::Nowhere;
  return std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first == root.end() ? LinkGoal::Inside
                                                                                                   : LinkGoal::Outside;
}

std::string countText(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

// The name a folder given has in the output folder: its last name as given ("ql/docs/" is
// "docs"), or none for one that has no name of its own (".", "..", the root), whose tree then
// fills the output folder itself.
fs::path mirrorName(const fs::path& given) {
  fs::path name = given.filename();
  if (name.empty()) name = given.parent_path().filename();
  if (name == "." || name == "..") return {};
  return name;
}

class FolderWalk {
 public:
  FolderWalk(const Options& options, bool& ok, std::vector<std::string>& files)
      : options_(options), ok_(ok), files_(files) {}

  void walk(const std::string& given) {
    std::error_code error;
    const fs::path path = pathFromUtf8(given);
    root_ = fs::canonical(path, error);
    if (error) {
      printError("Cannot read folder " + given + ": " + error.message());
      ok_ = false;
      return;
    }
    visited_.insert(root_);
    // The output folder inside the tree (-r -o out .) holds this run's outputs and an earlier
    // run's, no documents: it is not walked.
    outputRoot_.clear();
    if (options_.hasOutputDir) outputRoot_ = fs::canonical(pathFromUtf8(options_.outputDir), error);
    if (error) outputRoot_.clear();
    others_ = outside_ = 0;
    std::string mirror;
    std::vector<std::string> folders;
    if (options_.hasOutputDir) {
      fs::path into = pathFromUtf8(options_.outputDir);
      if (const fs::path name = mirrorName(path); !name.empty()) {
        into /= name;
        folders.push_back(utf8FromPath(into));
      }
      mirror = utf8FromPath(into);
    }
    visit(path, mirror, folders);
    if (others_ > 0)
      printError(given + ": " +
                 countText(others_, " file left alone, not Quill documents", " files left alone, not Quill documents"));
    if (outside_ > 0)
      printError(given + ": " + countText(outside_, " link left alone, leading out of the folder",
                                          " links left alone, leading out of the folder"));
  }

 private:
  // The entries of `folder`, sorted by name; `mirror` is where their outputs go under -o (empty
  // without), `folders` the folders to make for them below the output folder, outermost first.
  void visit(const fs::path& folder, const std::string& mirror, const std::vector<std::string>& folders) {
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
      entries.push_back(entry->path());
    if (error) {
      printError("Cannot read folder " + utf8FromPath(folder) + ": " + error.message());
      ok_ = false;
      return;
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path& path : entries) {
      fs::file_type type = fs::symlink_status(path, error).type();
      if (type == fs::file_type::symlink) {
        // A link is followed only where it leads inside the folder given; one that leads
        // nowhere is a file like any other that is no document.
        const LinkGoal goal = goalOf(path, root_);
        if (goal != LinkGoal::Inside) {
          ++(goal == LinkGoal::Outside ? outside_ : others_);
          continue;
        }
        type = fs::status(path, error).type();
      }
      if (type == fs::file_type::directory) {
        // Each folder once, however many links lead to it: a link to a parent is no loop.
        const fs::path real = fs::canonical(path, error);
        if (error || real == outputRoot_ || !visited_.insert(real).second) continue;
        std::string inner;
        std::vector<std::string> innerFolders = folders;
        if (!mirror.empty()) {
          inner = utf8FromPath(pathFromUtf8(mirror) / path.filename());
          innerFolders.push_back(inner);
        }
        visit(path, inner, innerFolders);
        continue;
      }
      const std::string name = utf8FromPath(path);
      const FileContent content = type == fs::file_type::regular ? contentOf(name) : FileContent::Unknown;
      if (content != FileContent::Quill && content != FileContent::Medium) {
        ++others_;
        continue;
      }
      if (!mirror.empty()) {
        if (options_.mode == Mode::Files && !folders_.make(folders)) {
          ok_ = false;
          continue;
        }
        mirrored[name] = mirror;
      }
      files_.push_back(name);
    }
  }

  const Options& options_;
  bool& ok_;
  std::vector<std::string>& files_;
  fs::path root_;
  fs::path outputRoot_;
  std::set<fs::path> visited_;
  std::size_t others_ = 0, outside_ = 0;  // files that are no documents; links leading out
  OutputFolders folders_;
};

}  // namespace

bool isFolder(const std::string& file) {
  if (file == kStandardInput) return false;
  std::error_code error;
  try {
    return fs::is_directory(pathFromUtf8(file), error);
  } catch (const std::exception&) {
    return false;  // not a name that can exist here
  }
}

void expandFolders(Options& options, bool& ok) {
  if (std::none_of(options.files.begin(), options.files.end(), isFolder)) return;
  std::vector<std::string> files;
  FolderWalk walk(options, ok, files);
  for (const std::string& file : options.files) {
    if (!isFolder(file)) {
      files.push_back(file);
      continue;
    }
    if (options.hasOutputFile) throw UsageError{"option --output-file takes one document, and " + file + " is a folder"};
    walk.walk(file);
  }
  options.files = std::move(files);
}

const std::string* mirroredFolder(const std::string& file) {
  const auto found = mirrored.find(file);
  return found == mirrored.end() ? nullptr : &found->second;
}
