#include "medium_documents.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <system_error>

#include "batch.h"
#include "file_name.h"
#include "folder_documents.h"
#include "medium_listing.h"
#include "formats.h"
#include "output_name.h"
#include "ql_medium.h"
#include "quill_source.h"

namespace fs = std::filesystem;

namespace {

// The folder of a medium's folder that its deleted documents go in.
constexpr const char* kDeletedFolder = "deleted";

// Filled before the run's threads start and only read while they run.
std::map<std::string, MediumDocument> documents;

bool sameName(std::string_view a, std::string_view b) {
  // QL names are told apart without regard to case.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A listed file's place in the medium as safe names, one for each directory it is in and its own
// last: each name without its directory's prefix ("docs_amuse_doc" in "docs" is "amuse_doc").
std::vector<std::string> pathInMedium(const QlMedium& medium, std::size_t index) {
  const std::vector<MediumFile>& files = medium.files();
  std::vector<std::string> parts;
  // No deeper than the listing is long, whatever the parents say.
  for (std::size_t i = index; parts.size() <= files.size();) {
    const MediumFile& file = files[i];
    std::string_view name = file.Name;
    const bool inDirectory = file.Parent >= 0 && static_cast<std::size_t>(file.Parent) < files.size();
    // A zip's folders are parts of its names already, and its names are no QL names.
    if (medium.kind() == MediumKind::Zip) {
      parts.push_back(file.DisplayName);
    } else if (inDirectory) {
      const std::string& prefix = files[static_cast<std::size_t>(file.Parent)].Name;
      if (name.size() > prefix.size() + 1 && sameName(name.substr(0, prefix.size()), prefix) &&
          name[prefix.size()] == '_')
        name.remove_prefix(prefix.size() + 1);
      parts.push_back(safeMediumName(name));
    } else {
      parts.push_back(safeMediumName(name));
    }
    if (!inDirectory) break;
    i = static_cast<std::size_t>(file.Parent);
  }
  std::reverse(parts.begin(), parts.end());
  return parts;
}

bool startsWithPath(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  return path.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), path.begin(), [](const std::string& a, const std::string& b) {
           return sameName(a, b);
         });
}

std::string joined(const std::string& first, const std::vector<std::string>& parts, std::size_t count) {
  std::string name = first;
  for (std::size_t i = 0; i < count; ++i) name += (name.empty() ? "" : "/") + parts[i];
  return name;
}

// The folder a medium's documents go in, named after it: its name without its extension, or its
// whole name and ".d" when it has none (or when `whole` says its folder would be another's).
std::string folderName(const std::string& name, bool whole) {
  const std::size_t dot = name.find_last_of('.');
  if (whole || dot == std::string::npos || dot == 0) return name + ".d";
  return name.substr(0, dot);
}

std::string lastComponentOf(const std::string& name) {
  try {
    return utf8FromPath(pathFromUtf8(name).filename());
  } catch (const std::exception&) {
    return name;
  }
}

// The media of the run, each opened once: a zip is opened to tell whether it is one.
struct OpenedMedium {
  std::shared_ptr<const QlMedium> medium;
  MediumError error;
};
std::map<fs::path, OpenedMedium> openedMedia;

const OpenedMedium& openedMedium(const std::string& name) {
  const fs::path key = normalName(name);
  const auto found = openedMedia.find(key);
  if (found != openedMedia.end()) return found->second;
  MediumOpenResult result = openMediumFile(name, converterMediumOptions());
  return openedMedia[key] = OpenedMedium{std::move(result.Medium), std::move(result.Error)};
}

bool isMediumFile(const std::string& name) { return contentOf(name) == FileContent::Medium; }

// What separates the names of a path through a medium, as the system's paths are separated.
#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

// One FILE of the run that leads into a medium: the medium's image file, and the path inside.
struct MediumRequest {
  std::string image;                // the medium's file, as given
  std::vector<std::string> inside;  // empty for the whole medium
};

std::optional<MediumRequest> mediumRequest(const std::string& file) {
  if (file == kStandardInput) return std::nullopt;
  if (isMediumFile(file)) return MediumRequest{file, {}};
  std::error_code error;
  try {
    if (fs::symlink_status(pathFromUtf8(file), error).type() != fs::file_type::not_found) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The first name before a separator that is a medium's file leads into it.
  for (std::size_t slash = file.find_first_of(kSeparators); slash != std::string::npos;
       slash = file.find_first_of(kSeparators, slash + 1)) {
    if (slash == 0) continue;
    const std::string image = file.substr(0, slash);
    if (!isMediumFile(image)) continue;
    MediumRequest request{image, {}};
    std::string_view rest = std::string_view(file).substr(slash + 1);
    while (!rest.empty()) {
      const std::size_t next = std::min(rest.find_first_of(kSeparators), rest.size());
      if (next > 0) request.inside.emplace_back(rest.substr(0, next));
      rest.remove_prefix(std::min(next + 1, rest.size()));
    }
    return request;
  }
  return std::nullopt;
}

class Expansion {
 public:
  Expansion(Options& options, bool& ok) : options_(options), ok_(ok) {}

  // The documents of `medium` at or under `inside` (a medium inside it leading on), added to
  // `files` named from `name` and written under the last of `folders`, the folders it is in.
  void add(const QlMedium& medium, const std::shared_ptr<RunMedium>& held, const std::string& name,
           const std::vector<std::string>& folders, const std::vector<std::string>& inside,
           std::vector<std::string>& files, int depth) {
    const std::string& folder = folders.back();
    const std::vector<MediumFile>& listed = medium.files();
    if (inside.empty() && !sayProblems(name, medium, options_.deleted)) ok_ = false;
    bool found = false;
    std::size_t others = 0;
    const MediumFile* namedBefore = nullptr;  // the document the path names, once found
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const MediumFile& file = listed[i];
      if (file.Deleted && !options_.deleted) continue;
      const std::vector<std::string> path = pathInMedium(medium, i);
      if (!startsWithPath(path, inside)) {
        // A medium on the medium, which the rest of the path leads into.
        if (!file.Deleted && !file.isDirectory() && depth < 4 && startsWithPath(inside, path) &&
            inside.size() > path.size()) {
          found = true;
          addNested(medium, held, i, name, folders, path, inside, files, depth);
        }
        continue;
      }
      const bool named = path.size() == inside.size();  // the one file the path names
      if (file.isDirectory()) {
        found = true;
        continue;
      }
      // The media a zip holds are converted with it, each into a folder of its own (a zip of
      // floppy images is how QL software travels); one that is no medium is a file like others.
      if (!named && walksInto(medium, file, depth)) {
        if (addNested(medium, held, i, name, folders, path, path, files, depth)) {
          found = true;
          continue;
        }
      }
      // An entry that cannot be looked at might be a document: it is tried, and fails by name.
      if (!file.Quill && !file.Sealed && !named) {
        ++others;
        continue;
      }
      found = true;
      if (options_.hasOutputFile && !named)
        throw UsageError{"option --output-file takes one document, and " + joined(name, inside, inside.size()) +
                         (inside.empty() ? " is a whole medium" : " is a directory of its medium")};
      // Under --deleted one name may stand for a live file and deleted ones too: the one output
      // cannot be both, and taking either without a word would hide the other.
      if (options_.hasOutputFile && namedBefore)
        throw UsageError{"option --output-file takes one document, and " + joined(name, inside, inside.size()) +
                         (namedBefore->Deleted && file.Deleted ? " names two deleted ones" : " names a live and a deleted one")};
      if (named) namedBefore = &file;
      MediumDocument document;
      document.medium = held;
      document.index = i;
      document.folders = folders;
      // Deleted documents have a folder of their own, so that none is taken for a live one.
      std::string output = file.Deleted ? utf8FromPath(pathFromUtf8(folder) / pathFromUtf8(kDeletedFolder)) : folder;
      if (file.Deleted) document.folders.push_back(output);
      for (std::size_t part = 0; part + 1 < path.size(); ++part) {
        output = utf8FromPath(pathFromUtf8(output) / pathFromUtf8(folderPart(path[part], part == 0 && !file.Deleted)));
        document.folders.push_back(output);
      }
      const std::string outputFile = MakeOutputFileName(path.back(), options_.format->extension, kPosixDelimiters);
      document.output = utf8FromPath(pathFromUtf8(output) / pathFromUtf8(outputFile));
      document.dated = file.QlDate != 0;
      document.updateTime = file.UpdateTime;
      std::string entry = joined(name, path, path.size());
      if (file.Deleted) nameDeleted(entry, document.output);
      if (options_.mode == Mode::Files && !options_.hasOutputFile && !makeFolders(document.folders)) {
        ok_ = false;
        continue;
      }
      held->expect(i);
      documents.insert_or_assign(entry, std::move(document));
      files.push_back(entry);
    }
    if (!found && !inside.empty()) {
      printError(joined(name, inside, inside.size()) + ": no such file in the medium");
      ok_ = false;
    }
    if (others > 0)
      printError(joined(name, inside, inside.size()) + ": " + std::to_string(others) +
                 (others == 1 ? " file left alone, not Quill documents" : " files left alone, not Quill documents"));
  }

 private:
  // Whether the file was a medium; a zip in a zip that holds nothing of the QL's is not.
  bool addNested(const QlMedium& outer, const std::shared_ptr<RunMedium>& outerHeld, std::size_t index,
                 const std::string& name, std::vector<std::string> folders,
                 const std::vector<std::string>& path, const std::vector<std::string>& inside,
                 std::vector<std::string>& files, int depth) {
    const std::string nestedName = joined(name, path, path.size());
    MediumOpenResult opened = openNestedMedium(outer, index, depth);
    if (!opened.Medium && !opened.Error) return false;
    if (!opened.Medium) {
      printError(nestedName + ": " + opened.Error.Message);
      ok_ = false;
      return true;
    }
    std::string nestedFolder = folders.back();
    for (std::size_t part = 0; part + 1 < path.size(); ++part) {
      nestedFolder = utf8FromPath(pathFromUtf8(nestedFolder) / pathFromUtf8(folderPart(path[part], part == 0)));
      folders.push_back(nestedFolder);
    }
    // Named as the files are, by the QL's extension ("cart_mdv" gives "cart"), or with ".d".
    std::string nestedFolderName = MakeOutputFileName(path.back(), "", kPosixDelimiters);
    if (nestedFolderName == path.back() || nestedFolderName.find_first_not_of('.') == std::string::npos)
      nestedFolderName = path.back() + ".d";
    nestedFolderName = folderPart(nestedFolderName, path.size() == 1);
    folders.push_back(utf8FromPath(pathFromUtf8(nestedFolder) / pathFromUtf8(nestedFolderName)));
    const std::shared_ptr<const QlMedium> nested(std::move(opened.Medium));
    const auto nestedHeld = std::make_shared<RunMedium>(outerHeld, index, depth, nested);
    add(*nested, nestedHeld, nestedName, folders, std::vector<std::string>(inside.begin() + path.size(), inside.end()),
        files, depth + 1);
    // Listed, with the media it holds: its bytes wait in its medium until its documents are read.
    nestedHeld->letGo();
    return true;
  }

  // The folder a directory of the medium goes in: its name, but in the medium's own folder never
  // that of the deleted documents, which takes its name and ".d" instead.
  static std::string folderPart(const std::string& name, bool inMediumFolder) {
    return inMediumFolder && sameName(name, kDeletedFolder) ? name + ".d" : name;
  }

  // A deleted document's name in the run and its output, each told from any other's: a deleted
  // file's name is often that of a live one, and a name may have been deleted more than once, so
  // the second "letter_doc" is "disk.img/letter_doc (deleted 2)" and goes to deleted/letter-2.txt.
  void nameDeleted(std::string& entry, std::string& output) {
    std::string key = output;
    std::transform(key.begin(), key.end(), key.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
    const int seen = ++deletedOutputs_[key];
    entry += seen == 1 ? " (deleted)" : " (deleted " + std::to_string(seen) + ")";
    if (seen == 1) return;
    const fs::path path = pathFromUtf8(output);
    output = utf8FromPath(path.parent_path() / pathFromUtf8(utf8FromPath(path.stem()) + "-" + std::to_string(seen) +
                                                            utf8FromPath(path.extension())));
  }

  bool makeFolders(const std::vector<std::string>& folders) { return folders_.make(folders); }

  Options& options_;
  bool& ok_;
  OutputFolders folders_;
  std::map<std::string, int> deletedOutputs_;
};

// The standard input with its first bytes looked at before the reader takes them.
class PeekedInput : public ByteSource {
 public:
  explicit PeekedInput(std::unique_ptr<ByteSource> input) : input_(std::move(input)) {
    while (kept_ < sizeof head_) {
      const std::ptrdiff_t count = input_->read(head_ + kept_, sizeof head_ - kept_);
      if (count <= 0) {
        failed_ = count < 0;
        break;
      }
      kept_ += static_cast<std::size_t>(count);
    }
  }
  bool isMedium() const {
    const std::span<const unsigned char> start(reinterpret_cast<const unsigned char*>(head_), kept_);
    // A cartridge is told by its size too, which a pipe does not tell: any whole number of sectors.
    return !looksLikeQuillDocument(start) && identifyMedium(start, 686) != MediumKind::Unknown;
  }
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    if (given_ < kept_) {
      const std::size_t count = std::min(size, kept_ - given_);
      std::memcpy(buffer, head_ + given_, count);
      given_ += count;
      return static_cast<std::ptrdiff_t>(count);
    }
    if (failed_) return -1;
    return input_->read(buffer, size);
  }
  std::ptrdiff_t readAt(std::int64_t offset, char* buffer, std::size_t size) override {
    return input_->readAt(offset, buffer, size);
  }
  std::int64_t size() override { return input_->size(); }
  bool readsAtFromThreads() const override { return input_->readsAtFromThreads(); }
  std::error_code error() const override { return input_->error(); }

 private:
  std::unique_ptr<ByteSource> input_;
  char head_[64] = {};
  std::size_t kept_ = 0, given_ = 0;
  bool failed_ = false;
};

}  // namespace

bool OutputFolders::make(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    if (made_.count(folder) > 0) continue;
    std::error_code error;
    const fs::path path = pathFromUtf8(folder);
    const fs::file_type type = fs::symlink_status(path, error).type();
    if (type == fs::file_type::not_found)
      fs::create_directory(path, error);
    else if (type != fs::file_type::directory)
      error = std::make_error_code(std::errc::not_a_directory);
    if (error) {
      if (failed_.insert(folder).second) printError("Cannot create folder " + folder + ": " + error.message());
      return false;
    }
    made_.insert(folder);
  }
  return true;
}

FileContent contentOf(const std::string& name) {
  std::error_code error;
  fs::path path;
  try {
    path = pathFromUtf8(name);
  } catch (const std::exception&) {
    return FileContent::Unknown;  // not a name that can exist here
  }
  // Only a regular file is looked into: opening a FIFO would wait for its writer.
  if (!fs::is_regular_file(path, error)) return FileContent::Unknown;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return FileContent::Unknown;
  std::ifstream in(path, std::ios::binary);
  if (!in) return FileContent::Unknown;
  unsigned char head[64] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (in.bad()) return FileContent::Unknown;
  const std::span<const unsigned char> start(head, static_cast<std::size_t>(in.gcount()));
  if (looksLikeQuillDocument(start)) return FileContent::Quill;
  const MediumKind kind = identifyMedium(start, size);
  if (kind == MediumKind::Unknown) return FileContent::Other;
  if (kind != MediumKind::Zip) return FileContent::Medium;
  // A zip is a medium only when it holds something of the QL's: an OpenDocument file is none,
  // nor is what only starts as a zip does (--list says what is wrong with it).
  return openedMedium(name).medium ? FileContent::Medium : FileContent::Other;
}

MediumOptions converterMediumOptions() {
  MediumOptions options;
  options.Zip = zipMediaReader();
  return options;
}

void expandMedia(Options& options, bool& ok) {
  std::vector<std::optional<MediumRequest>> requests;
  // Two media whose folders would be one each get their whole name and ".d".
  std::map<fs::path, std::set<fs::path>> mediaOfFolder;
  const auto folderOf = [&options](const std::string& image, bool whole) {
    const std::string name = folderName(lastComponentOf(image), whole);
    const std::string* mirror = mirroredFolder(image);  // a medium found under a folder of -r
    const fs::path beside = mirror                 ? pathFromUtf8(*mirror)
                            : options.hasOutputDir ? pathFromUtf8(options.outputDir)
                                                   : pathFromUtf8(image).parent_path();
    return utf8FromPath(beside / pathFromUtf8(name));
  };
  for (const std::string& file : options.files) {
    requests.push_back(mediumRequest(file));
    if (requests.back())
      mediaOfFolder[normalName(folderOf(requests.back()->image, false))].insert(normalName(requests.back()->image));
  }
  if (std::none_of(requests.begin(), requests.end(), [](const auto& request) { return request.has_value(); })) return;
  std::vector<std::string> files;
  Expansion expansion(options, ok);
  for (std::size_t i = 0; i < options.files.size(); ++i) {
    if (!requests[i]) {
      files.push_back(options.files[i]);
      continue;
    }
    const MediumRequest& request = *requests[i];
    if (options.hasOutputFile && request.inside.empty())
      throw UsageError{"option --output-file takes one document, and " + request.image + " is a whole medium"};
    const OpenedMedium& medium = openedMedium(request.image);
    if (!medium.medium) {
      printError(request.image + ": " + medium.error.Message);
      ok = false;
      continue;
    }
    const bool shared = mediaOfFolder[normalName(folderOf(request.image, false))].size() > 1;
    expansion.add(*medium.medium, std::make_shared<RunMedium>(medium.medium), request.image,
                  {folderOf(request.image, shared)}, request.inside, files, 0);
  }
  options.files = std::move(files);
}

RunMedium::RunMedium(std::shared_ptr<const QlMedium> medium) : kept_(std::move(medium)), files_(kept_->files()) {}

RunMedium::RunMedium(std::shared_ptr<RunMedium> outer, std::size_t index, int depth,
                     std::shared_ptr<const QlMedium> opened)
    : kept_(std::move(opened)), outer_(std::move(outer)), index_(index), depth_(depth), files_(kept_->files()) {}

RunMedium::~RunMedium() = default;

void RunMedium::expect(std::size_t index) {
  const std::lock_guard<std::mutex> lock(mutex_);
  unread_.insert(index);
}

void RunMedium::letGo() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (outer_) kept_.reset();
}

std::shared_ptr<const QlMedium> RunMedium::held(MediumError& error) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (kept_) return kept_;
  // The medium it is kept in is opened again too when it is not held, and let go with this one.
  const std::shared_ptr<const QlMedium> outer = outer_->held(error);
  if (!outer) return nullptr;
  MediumOpenResult opened = openNestedMedium(*outer, index_, depth_);
  if (!opened.Medium) {
    error = opened.Error ? std::move(opened.Error) : MediumError{MediumFailure::NotAMedium, "it is no medium any more"};
    return nullptr;
  }
  std::shared_ptr<const QlMedium> medium(std::move(opened.Medium));
  if (!unread_.empty()) kept_ = medium;
  return medium;
}

MediumReadResult RunMedium::read(std::size_t index) {
  MediumReadResult result;
  // Read outside the lock, so that the threads of a run read one medium's documents at once.
  if (const std::shared_ptr<const QlMedium> medium = held(result.Error))
    result = medium->read(index, QlMedium::Deleted::Read);
  const std::lock_guard<std::mutex> lock(mutex_);
  if (unread_.erase(index) > 0 && unread_.empty() && outer_) kept_.reset();
  return result;
}

bool walksInto(const QlMedium& medium, const MediumFile& file, int depth) {
  return medium.kind() == MediumKind::Zip && file.Medium != MediumKind::Unknown && !file.Deleted &&
         !file.isDirectory() && depth < kDeepestWalked;
}

std::string nestedMediumName(const std::string& name, const QlMedium& medium, std::size_t index) {
  const std::vector<std::string> path = pathInMedium(medium, index);
  return joined(name, path, path.size());
}

MediumOpenResult openNestedMedium(const QlMedium& outer, std::size_t index, int depth) {
  MediumReadResult bytes = outer.read(index);
  if (!bytes.read()) return MediumOpenResult{nullptr, std::move(bytes.Error)};
  MediumOptions options = converterMediumOptions();
  options.Depth = depth + 1;
  MediumOpenResult opened = openMedium(std::move(bytes.Bytes), options);
  if (!opened.Medium && opened.Error.Kind == MediumFailure::NotAMedium && outer.kind() == MediumKind::Zip &&
      outer.files()[index].Medium == MediumKind::Zip)
    opened.Error = MediumError{};
  return opened;
}

std::optional<std::string> mediumLeadingInto(const std::string& file) {
  const std::optional<MediumRequest> request = mediumRequest(file);
  if (!request || request->inside.empty()) return std::nullopt;
  return request->image;
}

const MediumDocument* mediumDocument(const std::string& file) {
  const auto found = documents.find(file);
  return found == documents.end() ? nullptr : &found->second;
}

std::optional<std::vector<unsigned char>> readMediumDocument(const std::string& file, const MediumDocument& document) {
  // A deleted file is among the run's documents only when the run asked for deleted files.
  MediumReadResult result = document.medium->read(document.index);
  if (!result.read()) {
    printError(file + ": " + result.Error.Message);
    return std::nullopt;
  }
  return std::move(result.Bytes);
}

std::unique_ptr<ByteSource> StandardInputRefusingMedia() {
  auto input = std::make_unique<PeekedInput>(StandardInputSource());
  if (!input->isMedium()) return input;
  printError(kStandardInputName +
             ": a QL medium cannot be read from standard input (a medium is read by seeking in it); give it as a FILE");
  return nullptr;
}

void stampMediumDate(const std::string& file, const std::string& output) {
  const MediumDocument* document = mediumDocument(file);
  if (!document || !document->dated) return;
  std::error_code error;
  const auto time = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(document->updateTime)));
  fs::last_write_time(pathFromUtf8(output), time, error);
}
