#include "ql_medium.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <set>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "cp437.h"
#include "file_name.h"
#include "medium_volume.h"
#include "ql_charset.h"
#include "text_encoding.h"

namespace {

constexpr std::uint64_t kFloppyDDSize = 737280;
constexpr std::uint64_t kFloppyEDSize = 3276800;
// No floppy is larger than an ED disk; more of a file that says it is one is never looked at.
constexpr std::uint64_t kLargestFloppy = 4 << 20;
constexpr std::uint64_t kMicrodriveSlot = 686;
constexpr std::uint64_t kMicrodriveSlots = 255;
constexpr std::size_t kNameField = 16;
constexpr std::size_t kLongestName = 36;
// Enough of a file to see whether it holds a Quill document or a medium: its header and the
// start of its data.
constexpr std::uint64_t kProbe = kQdosHeaderSize + kMediumProbe;
constexpr char kQuillIdentifier[] = "vrm1qdf0";
// A Quill document's own file header: its length, the identifier, the text end, three tables.
constexpr std::size_t kQuillHeader = 20;
constexpr const char* kNotAMedium = "not a QL floppy, QXL.WIN, microdrive image or zip of QL files";
constexpr const char* kNoZipReader = "a zip archive, and zip archives are not read here";

bool startsWith(std::span<const unsigned char> bytes, const char* id) {
  const std::size_t n = std::strlen(id);
  return bytes.size() >= n && std::memcmp(bytes.data(), id, n) == 0;
}

std::string trimmedLabel(std::string label) {
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
  return label;
}

// The name bytes a freed slot keeps after its name length was cleared: up to the first zero byte.
std::string residueName(const unsigned char* slot) {
  const unsigned char* name = slot + kNameField;
  const unsigned char* end = std::find(name, name + kLongestName, 0);
  return std::string(reinterpret_cast<const char*>(name), static_cast<std::size_t>(end - name));
}

constexpr std::uint32_t kNoPlace = std::numeric_limits<std::uint32_t>::max();
// A medium damaged all over says so in this many sentences, and counts the rest, so that what
// it says stays short however many of its entries are wrong.
constexpr std::size_t kMostProblems = 20;

// The medium's directories read slot by slot, depth first, so that a directory's files follow it
// in the listing. Every directory place is entered once, and the directories together never hold
// more bytes than the medium, whatever their lengths say.
class DirectoryWalk {
 public:
  DirectoryWalk(MediumVolume& volume, std::vector<MediumFile>& files, std::vector<std::string>& problems, bool& whole)
      : volume_(volume), files_(files), problems_(problems), whole_(whole), budget_(volume.capacity()) {}

  void run(const FilePlace& root) {
    walk(root);
    if (unsaid_ > 0)
      problems_.push_back("and " + std::to_string(unsaid_) + " more problem" + (unsaid_ == 1 ? "" : "s"));
  }

 private:
  void walk(const FilePlace& root) {
    visited_.insert(root.Location);
    enter(root, -1, std::string(), "the root directory");
    while (!open_.empty()) {
      OpenDirectory& top = open_.back();
      if ((top.NextSlot + 1) * kQdosHeaderSize > top.Bytes.size()) {
        open_.pop_back();
        continue;
      }
      const std::size_t slot = top.NextSlot++;
      // Copied: entering a sub-directory below moves the open directories.
      unsigned char bytes[kQdosHeaderSize];
      std::memcpy(bytes, top.Bytes.data() + slot * kQdosHeaderSize, kQdosHeaderSize);
      const int parent = top.Index;
      const bool inRoot = open_.size() == 1;
      const std::string directory = top.Name;
      if (bigEndian32(bytes) == 0 && bigEndian16(bytes + 14) == 0)
        addDeleted(bytes, slot, inRoot, parent, directory);
      else
        addFile(bytes, slot, inRoot, parent, directory);
    }
  }

  struct OpenDirectory {
    std::vector<unsigned char> Bytes;
    std::size_t NextSlot = 1;  // slot 0 is the directory's own header
    int Index = -1;
    std::string Name;
  };

  MediumFile fileOf(const unsigned char* slot, std::string name, int parent, const std::string& directory) {
    MediumFile file;
    file.Name = std::move(name);
    file.DisplayName = safeMediumName(file.Name);
    file.Directory = directory;
    file.Parent = parent;
    file.Type = slot[5];
    file.DataSpace = bigEndian32(slot + 6);
    file.QlDate = bigEndian32(slot + 0x34);
    file.UpdateTime = std::int64_t{file.QlDate} - kQlEpochOffset;
    return file;
  }

  void addFile(const unsigned char* slot, std::size_t slotIndex, bool inRoot, int parent, const std::string& directory) {
    const std::size_t nameLength = std::min<std::size_t>(bigEndian16(slot + 14), kLongestName);
    MediumFile file = fileOf(slot, std::string(reinterpret_cast<const char*>(slot + kNameField), nameLength), parent, directory);
    file.StoredLength = bigEndian32(slot);
    file.Length = file.StoredLength > kQdosHeaderSize ? file.StoredLength - kQdosHeaderSize : 0;
    const std::optional<std::uint32_t> location = volume_.locate(slot, slotIndex, inRoot);
    file.Location = location.value_or(kNoPlace);
    if (!location) {
      // It may have been a document, or a directory of them.
      whole_ = false;
      problem(file.DisplayName + ": its directory entry names no place on the medium");
    } else {
      probe(*location, file.StoredLength, file);
    }
    files_.push_back(std::move(file));
    const MediumFile& added = files_.back();
    if (!added.isDirectory() || !location) return;
    if (!visited_.insert(*location).second) {
      problem(added.DisplayName + ": the directory is one already listed, so it is not listed again");
      return;
    }
    enter(FilePlace{*location, added.StoredLength}, static_cast<int>(files_.size() - 1), added.Name, added.DisplayName);
  }

  void addDeleted(const unsigned char* slot, std::size_t slotIndex, bool inRoot, int parent, const std::string& directory) {
    std::string name = residueName(slot);
    if (name.empty()) return;
    const std::optional<FilePlace> place = volume_.recover(slot, slotIndex, inRoot);
    if (!place) return;
    MediumFile file = fileOf(slot, std::move(name), parent, directory);
    // What the slot said about the type went with its length.
    file.Type = 0;
    file.DataSpace = 0;
    file.Deleted = true;
    file.Location = place->Location;
    file.StoredLength = place->Length;
    file.Length = place->Length > kQdosHeaderSize ? place->Length - kQdosHeaderSize : 0;
    probe(place->Location, place->Length, file);
    files_.push_back(std::move(file));
  }

  void probe(std::uint32_t location, std::uint64_t length, MediumFile& file) {
    const FileRead start = volume_.read(location, std::min(length, kProbe));
    // A file whose first blocks are lost may have been a document: it is tried, and fails by
    // name, instead of being passed over among the files that are none.
    if (start.Failure != MediumFailure::None && !file.isDirectory()) file.Sealed = true;
    if (start.Bytes.size() <= kQdosHeaderSize) return;
    const auto data = std::span(start.Bytes).subspan(kQdosHeaderSize);
    file.Quill = looksLikeQuillDocument(data);
    if (!file.Quill && !file.isDirectory()) file.Medium = identifyMedium(data, file.Length);
  }

  void enter(const FilePlace& place, int index, std::string name, const std::string& shownName) {
    const std::uint64_t length = std::min(place.Length, budget_);
    FileRead read = volume_.read(place.Location, length);
    budget_ -= read.Bytes.size();
    if (read.Failure != MediumFailure::None || length < place.Length) whole_ = false;
    if (read.Failure != MediumFailure::None)
      problem(shownName + ": " + read.Reason + "; the files before that are listed");
    else if (length < place.Length)
      problem(shownName + ": the directories say they hold more than the medium does; the files up to its end are listed");
    open_.push_back(OpenDirectory{std::move(read.Bytes), 1, index, std::move(name)});
  }

  void problem(std::string sentence) {
    if (problems_.size() < kMostProblems) problems_.push_back(std::move(sentence));
    else ++unsaid_;
  }

  MediumVolume& volume_;
  std::vector<MediumFile>& files_;
  std::vector<std::string>& problems_;
  bool& whole_;
  std::uint64_t budget_;
  std::size_t unsaid_ = 0;
  std::set<std::uint32_t> visited_;
  std::vector<OpenDirectory> open_;
};

MediumOpenResult failure(MediumFailure kind, std::string message) {
  MediumOpenResult result;
  result.Error = MediumError{kind, std::move(message)};
  return result;
}

// How much of an image file of this kind the medium can span.
std::uint64_t mediumSpan(MediumKind kind, std::span<const unsigned char> head, std::uint64_t size) {
  switch (kind) {
    case MediumKind::QxlWin:
      if (head.size() >= 0x2C)
        return std::min(size, std::uint64_t{bigEndian16(head.data() + 0x22)} * bigEndian16(head.data() + 0x2A) * 512);
      return size;
    case MediumKind::Microdrive: return std::min(size, kMicrodriveSlot * kMicrodriveSlots);
    case MediumKind::Zip: return size;
    default: return std::min(size, kLargestFloppy);
  }
}

}  // namespace

MediumKind identifyMedium(std::span<const unsigned char> bytes, std::uint64_t size) {
  if (startsWith(bytes, "QL5A")) return MediumKind::FloppyDD;
  if (startsWith(bytes, "QL5B")) {
    // ED disks carry QL5B too; their 2048-byte sectors show as 10 sectors a track, one a group.
    const bool ed = size == kFloppyEDSize ||
                    (bytes.size() >= 0x22 && bigEndian16(bytes.data() + 0x1A) == 10 && bigEndian16(bytes.data() + 0x20) == 1);
    return ed ? MediumKind::FloppyED : MediumKind::FloppyHD;
  }
  if (startsWith(bytes, "QLWA")) return MediumKind::QxlWin;
  // A zip's first entry, or the end of an empty one's directory.
  if (startsWith(bytes, "PK\3\4") || startsWith(bytes, "PK\5\6")) return MediumKind::Zip;
  if (size % kMicrodriveSlot == 0 && size / kMicrodriveSlot >= 1 && size / kMicrodriveSlot <= kMicrodriveSlots &&
      bytes.size() >= 13 && bytes[10] == 0xFF && bytes[11] == 0xFF && bytes[12] == 0xFF)
    return MediumKind::Microdrive;
  return MediumKind::Unknown;
}

MediumKind identifyMedium(std::span<const unsigned char> bytes) { return identifyMedium(bytes, bytes.size()); }

const char* mediumKindName(MediumKind kind) {
  switch (kind) {
    case MediumKind::Unknown: return "unknown medium";
    case MediumKind::FloppyDD: return "QL5A floppy (DD)";
    case MediumKind::FloppyHD: return "QL5B floppy (HD)";
    case MediumKind::FloppyED: return "QL5B floppy (ED)";
    case MediumKind::QxlWin: return "QXL.WIN";
    case MediumKind::Microdrive: return "microdrive cartridge";
    case MediumKind::Zip: return "zip archive";
  }
  return "unknown medium";
}

std::string safeMediumName(std::string_view stored) {
  std::string shown;
  for (const char c : stored) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '/' || byte == '\\' || byte == ':') {
      shown += '_';
      continue;
    }
    const std::string_view character = qlCharacterUtf8(byte);
    shown += character.empty() ? std::string_view("\xEF\xBF\xBD") : character;
  }
  if (shown.find_first_not_of('.') == std::string::npos) return "_" + shown;
  return shown;
}

std::string safeZipName(std::string_view stored, bool ql) {
  if (ql) return safeMediumName(stored);
  std::string shown;
  const bool utf8 = isValidUtf8(stored);
  for (std::size_t at = 0; at < stored.size();) {
    char32_t c = 0;
    if (utf8) {
      c = nextUtf8(stored, at);
    } else {
      const auto byte = static_cast<unsigned char>(stored[at++]);
      c = byte < 0x80 ? byte : cp437Character(byte);
    }
    if (c == '/' || c == '\\' || c == ':') c = '_';
    else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) c = kReplacementCharacter;
    appendUtf8(shown, c);
  }
  if (shown.find_first_not_of('.') == std::string::npos) return "_" + shown;
  return shown;
}

bool looksLikeQuillDocument(std::span<const unsigned char> data) {
  // The identifier follows the two bytes of the header length, on the QL as on the PC.
  return data.size() >= 10 && std::memcmp(data.data() + 2, kQuillIdentifier, 8) == 0;
}

std::optional<std::uint64_t> quillDocumentEnd(std::span<const unsigned char> data) {
  if (data.size() < kQuillHeader || !looksLikeQuillDocument(data)) return std::nullopt;
  // A PC document's header length, 20, reads 14 00.
  const bool pc = data[0] == kQuillHeader && data[1] == 0;
  const auto number = [&data, pc](std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{data[at + i]} << 8 * (pc ? i : size - 1 - i);
    return value;
  };
  return number(10, 4) + number(14, 2) + number(16, 2) + number(18, 2);
}

QlMedium::QlMedium() = default;
QlMedium::QlMedium(QlMedium&&) noexcept = default;
QlMedium& QlMedium::operator=(QlMedium&&) noexcept = default;
QlMedium::~QlMedium() = default;

MediumReadResult QlMedium::read(std::size_t index, Deleted deleted) const {
  MediumReadResult result;
  const auto fail = [&result](MediumFailure kind, std::string message) {
    result.Error = MediumError{kind, std::move(message)};
    return std::move(result);
  };
  if (index >= files_.size()) return fail(MediumFailure::NoSuchFile, "no file " + std::to_string(index) + " on the medium");
  const MediumFile& file = files_[index];
  if (file.Deleted && deleted == Deleted::Refuse)
    return fail(MediumFailure::Deleted, file.DisplayName + ": the file is deleted");
  if (file.StoredLength > volume_->capacity())
    return fail(MediumFailure::BeyondMedium, file.DisplayName + ": its length (" + std::to_string(file.StoredLength) +
                                                 " bytes) is more than the medium holds");
  if (file.Location == kNoPlace)
    return fail(MediumFailure::BrokenChain, file.DisplayName + ": its directory entry names no place on the medium");
  FileRead read = volume_->read(file.Location, file.StoredLength);
  if (read.Failure != MediumFailure::None) return fail(read.Failure, file.DisplayName + ": " + read.Reason);
  std::vector<unsigned char>& bytes = read.Bytes;
  if (read.HeaderIncluded)
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), kQdosHeaderSize)));
  if (file.Deleted && file.Quill) {
    // The blocks hold the document and whatever the last one held before; the document's own
    // lengths say where it ends, and lengths past the blocks mean some of it is gone.
    const std::optional<std::uint64_t> end = quillDocumentEnd(bytes);
    if (!end || *end < kQuillHeader || *end > bytes.size())
      return fail(MediumFailure::EndLost,
                  file.DisplayName + ": deleted, and no longer whole: " +
                      (end ? "its own lengths say " + std::to_string(*end) + " bytes" : std::string("its header is cut")) +
                      ", its blocks hold " + std::to_string(bytes.size()));
    bytes.resize(static_cast<std::size_t>(*end));
  }
  result.Bytes = std::move(bytes);
  return result;
}

MediumOpenResult QlMedium::open(MediumKind kind, std::unique_ptr<MediumVolume> volume) {
  std::string why = volume->load();
  if (!why.empty()) return failure(MediumFailure::Damaged, std::string(mediumKindName(kind)) + ": " + why);
  const std::optional<FilePlace> root = volume->root(why);
  if (!root) return failure(MediumFailure::Damaged, std::string(mediumKindName(kind)) + ": " + why);

  MediumOpenResult result;
  result.Medium.reset(new QlMedium());
  QlMedium& medium = *result.Medium;
  medium.kind_ = kind;
  medium.label_ = trimmedLabel(volume->label());
  DirectoryWalk(*volume, medium.files_, medium.problems_, medium.listedWhole_).run(*root);
  medium.volume_ = std::move(volume);
  return result;
}

MediumOpenResult openMedium(std::vector<unsigned char> image, const MediumOptions& options) {
  const MediumKind kind = identifyMedium(image);
  std::unique_ptr<MediumVolume> volume;
  switch (kind) {
    case MediumKind::Unknown: return failure(MediumFailure::NotAMedium, kNotAMedium);
    case MediumKind::Zip: {
      if (!options.Zip) return failure(MediumFailure::NotAMedium, kNoZipReader);
      MediumOpenResult result;
      result.Medium.reset(new QlMedium());
      QlMedium& medium = *result.Medium;
      medium.kind_ = kind;
      MediumError error;
      medium.volume_ = makeZipVolume(image, options, medium.files_, medium.problems_, error);
      if (!medium.volume_) return failure(error.Kind, error.Message);
      return result;
    }
    case MediumKind::FloppyDD:
    case MediumKind::FloppyHD:
    case MediumKind::FloppyED: volume = makeFloppyVolume(image, kind); break;
    case MediumKind::QxlWin: volume = makeQxlVolume(ImageBytes(std::move(image))); break;
    case MediumKind::Microdrive: volume = makeMicrodriveVolume(image); break;
  }
  return QlMedium::open(kind, std::move(volume));
}

MediumOpenResult openMediumFile(const std::string& fileName, const MediumOptions& options) {
  const std::filesystem::path path = pathFromUtf8(fileName);
  std::error_code code;
  if (!std::filesystem::is_regular_file(path, code))
    return failure(MediumFailure::CannotOpen, code ? code.message() : "not a regular file");
  const std::uint64_t size = std::filesystem::file_size(path, code);
  if (code) return failure(MediumFailure::CannotOpen, code.message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return failure(MediumFailure::CannotOpen, "cannot open the file");
  unsigned char head[kQdosHeaderSize] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const std::span<const unsigned char> start(head, static_cast<std::size_t>(in.gcount()));
  const MediumKind kind = identifyMedium(start, size);
  if (kind == MediumKind::Unknown) return failure(MediumFailure::NotAMedium, kNotAMedium);
  const std::uint64_t span = mediumSpan(kind, start, size);
  // A QXL.WIN is read a group at a time as its files need them: it may be far larger than all
  // the documents that are converted from it, and each of its groups is read once.
  if (kind == MediumKind::QxlWin)
    if (std::optional<ImageBytes> file = ImageBytes::fromFile(fileName, span))
      return QlMedium::open(kind, makeQxlVolume(std::move(*file)));
  std::vector<unsigned char> image;
  try {
    image.resize(static_cast<std::size_t>(span));
  } catch (const std::bad_alloc&) {
    return failure(MediumFailure::CannotOpen, "not enough memory for the image");
  }
  in.clear();
  in.seekg(0);
  in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (static_cast<std::uint64_t>(in.gcount()) != span) return failure(MediumFailure::CannotOpen, "the file could not be read");
  return openMedium(std::move(image), options);
}

ImageBytes::ImageBytes(std::vector<unsigned char> image) : memory_(std::move(image)), size_(memory_.size()) {}
ImageBytes::ImageBytes(ImageBytes&& other) noexcept
    : memory_(std::move(other.memory_)), file_(std::exchange(other.file_, -1)), size_(other.size_) {}

#ifdef _WIN32
// Windows has no read at an offset that threads may share; its images are read whole.
ImageBytes::~ImageBytes() = default;
std::optional<ImageBytes> ImageBytes::fromFile(const std::string&, std::uint64_t) { return std::nullopt; }
#else
ImageBytes::~ImageBytes() {
  if (file_ >= 0) ::close(file_);
}

std::optional<ImageBytes> ImageBytes::fromFile(const std::string& fileName, std::uint64_t size) {
  ImageBytes bytes;
  bytes.file_ = ::open(pathFromUtf8(fileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (bytes.file_ < 0) return std::nullopt;
  bytes.size_ = size;
  return bytes;
}
#endif

bool ImageBytes::append(std::vector<unsigned char>& out, std::uint64_t offset, std::size_t count) const {
  if (offset > size_ || count > size_ - offset) return false;
  if (file_ < 0) {
    const auto from = memory_.begin() + static_cast<std::ptrdiff_t>(offset);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(count));
    return true;
  }
#ifndef _WIN32
  const std::size_t at = out.size();
  out.resize(at + count);
  for (std::size_t done = 0; done < count;) {
    const ssize_t got = ::pread(file_, out.data() + at + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      out.resize(at);
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
#endif
  return true;
}
