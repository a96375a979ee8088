// Zip archives as QL media. An archive is no directory of QDOS headers: its entries are listed as
// they are, their folders ("docs/letter_doc") as directories, and an entry's QDOS header, where
// its extra field carries one, gives its type and date. The bytes come through the ZipReader the
// caller handed over; nothing here unpacks anything itself.
#include <algorithm>
#include <map>

#include "medium_volume.h"
#include "zip_archive.h"

namespace {

// The extra field that carries a QDOS header: "QDOS02" padded to 8 bytes or "QZHD", then the
// header. Whatever comes first, the header is the field's last 64 bytes.
constexpr std::size_t kQdosSystem = 12;  // the system an entry made on a QL names
// Deeper than this, a zip inside the archive is not looked into to tell whether it is a medium.
constexpr int kDeepestMedium = 3;

// Where a folder is, for the reader: no entry.
constexpr std::uint32_t kFolderPlace = UINT32_MAX - 1;

std::string sizeText(std::uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

class ZipVolume : public MediumVolume {
 public:
  ZipVolume(std::vector<unsigned char>& image, std::uint64_t largest) : image_(std::move(image)), largest_(largest) {}

  // The archive reads the image where it is, which moving the volume's vector never changes.
  bool open(const ZipReader& reader, std::string& why) {
    archive_ = reader.open(image_, why);
    return archive_ != nullptr;
  }
  const ZipArchive& archive() const { return *archive_; }

  std::string load() override { return {}; }
  std::string label() const override { return {}; }
  std::optional<FilePlace> root(std::string&) const override { return FilePlace{}; }
  std::optional<std::uint32_t> locate(const unsigned char*, std::size_t, bool) const override { return std::nullopt; }
  // Every length is checked against the limit when the entry is read, not against the medium.
  std::uint64_t capacity() const override { return UINT64_MAX; }

  // The entry at `location` as a file of the medium, its data alone (an entry has no QDOS header
  // in front). A folder is no entry of its own: it reads as empty.
  FileRead read(std::uint32_t location, std::uint64_t length) const override {
    FileRead read;
    read.HeaderIncluded = false;
    if (location == kFolderPlace) return read;
    const std::uint64_t size = length > kQdosHeaderSize ? length - kQdosHeaderSize : 0;
    // Asked for up to the limit whatever the entry says, so that one that says less than it holds
    // is told from one that is cut.
    ZipEntryRead entry = archive_->read(location, largest_);
    if (entry.Failure == ZipReadFailure::TooLarge)
      return stopped(read, MediumFailure::TooLarge,
                     "it unpacks to more than the " + sizeText(largest_) + " read from an archive" +
                         (size > largest_ ? " (the archive says " + sizeText(size) + ")" : ""));
    if (entry.Failure != ZipReadFailure::None) return stopped(read, MediumFailure::Unreadable, entry.Reason);
    if (entry.Bytes.size() != size)
      return stopped(read, MediumFailure::Unreadable,
                     "it unpacks to " + sizeText(entry.Bytes.size()) + " where the archive says " + sizeText(size));
    read.Bytes = std::move(entry.Bytes);
    return read;
  }

 private:
  std::vector<unsigned char> image_;
  std::uint64_t largest_;
  std::unique_ptr<ZipArchive> archive_;
};

// The parts of an entry's path: empty parts and "." dropped, so that "/etc/x" and "a//b" name
// nothing outside the archive's own folders; ".." stays a name, which the safe names keep.
std::vector<std::string> pathParts(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= name.size()) {
    const std::size_t slash = std::min(name.find('/', from), name.size());
    std::string part = name.substr(from, slash - from);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    from = slash + 1;
  }
  return parts;
}

class ZipListing {
 public:
  ZipListing(const ZipArchive& archive, const MediumOptions& options, std::vector<MediumFile>& files,
             std::vector<std::string>& problems)
      : archive_(archive), options_(options), files_(files), problems_(problems) {}

  // Lists every entry; whether anything of the QL's is among them.
  bool run() {
    const std::vector<ZipEntry>& entries = archive_.entries();
    bool ql = false;
    for (std::size_t i = 0; i < entries.size(); ++i) ql = add(i, entries[i]) || ql;
    return ql;
  }

 private:
  bool add(std::size_t index, const ZipEntry& entry) {
    const std::vector<std::string> parts = pathParts(entry.Name);
    const bool qdos = entry.HostSystem == kQdosSystem || !entry.QdosField.empty();
    if (parts.empty()) return false;
    const bool folder = entry.Name.back() == '/';
    int parent = -1;
    std::string key;
    for (std::size_t part = 0; part + (folder ? 0 : 1) < parts.size(); ++part) {
      key += parts[part] + '/';
      parent = directory(key, parts[part], parent, qdos);
    }
    if (folder) return false;
    key += parts.back();
    if (!names_.insert({key, index}).second) {
      problem(safeZipName(entry.Name, qdos) + ": a second entry of that name, left out");
      return false;
    }
    MediumFile file;
    file.Name = parts.back();
    file.DisplayName = safeZipName(file.Name, qdos);
    file.Parent = parent;
    if (parent >= 0) file.Directory = files_[static_cast<std::size_t>(parent)].Name;
    file.Length = entry.Size;
    file.StoredLength = entry.Size + kQdosHeaderSize;
    file.Location = static_cast<std::uint32_t>(index);
    file.UpdateTime = entry.ModifiedTime;
    if (entry.ModifiedTime > -kQlEpochOffset && entry.ModifiedTime + kQlEpochOffset <= UINT32_MAX)
      file.QlDate = static_cast<std::uint32_t>(entry.ModifiedTime + kQlEpochOffset);
    // The header's type and date; its length is the entry's, which a zip tool on the QL leaves
    // as the data's length in some archives and as the data's and the header's in others.
    if (entry.QdosField.size() >= kQdosHeaderSize) {
      const auto* header = reinterpret_cast<const unsigned char*>(entry.QdosField.data() + entry.QdosField.size() - kQdosHeaderSize);
      file.Type = header[5] == 0xFF ? 0 : header[5];
      file.DataSpace = bigEndian32(header + 6);
      if (const std::uint32_t date = bigEndian32(header + 0x34); date != 0) {
        file.QlDate = date;
        file.UpdateTime = std::int64_t{date} - kQlEpochOffset;
      }
    }
    file.Sealed = entry.Encrypted || !entry.Supported;
    bool ql = !entry.QdosField.empty();
    if (!file.Sealed) {
      const ZipEntryRead start = archive_.start(index, kMediumProbe);
      if (start.Failure == ZipReadFailure::None) {
        file.Quill = looksLikeQuillDocument(start.Bytes);
        if (!file.Quill) file.Medium = identifyMedium(start.Bytes, entry.Size);
        ql = ql || file.Quill || (file.Medium != MediumKind::Unknown && file.Medium != MediumKind::Zip) ||
             (file.Medium == MediumKind::Zip && holdsMedium(index));
      } else {
        file.Sealed = true;
      }
    }
    files_.push_back(std::move(file));
    return ql;
  }

  // A zip in the archive counts when it is a medium itself, as deep as media are looked into.
  bool holdsMedium(std::size_t index) {
    if (options_.Depth + 1 >= kDeepestMedium) return false;
    ZipEntryRead bytes = archive_.read(index, options_.LargestZipEntry);
    if (bytes.Failure != ZipReadFailure::None) return false;
    MediumOptions inner = options_;
    ++inner.Depth;
    return openMedium(std::move(bytes.Bytes), inner).Medium != nullptr;
  }

  // The listing index of the folder `key` ("docs/sub/"), listed when first met.
  int directory(const std::string& key, const std::string& name, int parent, bool qdos) {
    const auto found = folders_.find(key);
    if (found != folders_.end()) return found->second;
    MediumFile folder;
    folder.Name = name;
    folder.DisplayName = safeZipName(name, qdos);
    folder.Type = 0xFF;
    folder.Parent = parent;
    folder.Location = kFolderPlace;
    if (parent >= 0) folder.Directory = files_[static_cast<std::size_t>(parent)].Name;
    files_.push_back(std::move(folder));
    const int index = static_cast<int>(files_.size() - 1);
    folders_.emplace(key, index);
    return index;
  }

  void problem(std::string sentence) {
    // As short as a QL medium's: twenty sentences, then a count.
    if (problems_.size() < 20) problems_.push_back(std::move(sentence));
    else ++unsaid_;
  }

 public:
  void finish() {
    if (unsaid_ > 0)
      problems_.push_back("and " + std::to_string(unsaid_) + " more problem" + (unsaid_ == 1 ? "" : "s"));
  }

 private:
  const ZipArchive& archive_;
  const MediumOptions& options_;
  std::vector<MediumFile>& files_;
  std::vector<std::string>& problems_;
  std::map<std::string, int> folders_;
  std::map<std::string, std::size_t> names_;
  std::size_t unsaid_ = 0;
};

}  // namespace

std::unique_ptr<MediumVolume> makeZipVolume(std::vector<unsigned char>& image, const MediumOptions& options,
                                            std::vector<MediumFile>& files, std::vector<std::string>& problems,
                                            MediumError& error) {
  auto volume = std::make_unique<ZipVolume>(image, options.LargestZipEntry);
  std::string why;
  if (!volume->open(*options.Zip, why)) {
    error = MediumError{MediumFailure::Damaged, "zip archive: " + why};
    return nullptr;
  }
  ZipListing listing(volume->archive(), options, files, problems);
  const bool ql = listing.run();
  listing.finish();
  if (!ql) {
    files.clear();
    problems.clear();
    error = MediumError{MediumFailure::NotAMedium, "a zip archive that holds no Quill document and no QL file"};
    return nullptr;
  }
  return volume;
}
