#pragma once
// The file systems QL users keep their files on, read from an image of the medium: floppy disks
// (QL5A double density, QL5B high and extra density), QXL.WIN hard-disk containers (QLWA) and
// microdrive cartridges (QLAY images), and zip archives of QL files, read through a ZipReader
// (zip_archive.h) that the caller hands over. A medium is told by its content, never by its name.
//
// Everything read from a medium is checked against the medium before it is used: a chain that
// loops or leaves the medium, a block missing from the map, a length beyond the medium, a
// directory that holds itself. Listing takes time linear in the medium; reading a file takes
// memory for that file alone. A file that cannot be read whole is a named failure, and every
// other file is still listed and readable.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class MediumKind : unsigned char {
  Unknown,
  FloppyDD,    // QL5A, 720K
  FloppyHD,    // QL5B, 1.44M
  FloppyED,    // QL5B with 2048-byte sectors, 3.2M
  QxlWin,      // QLWA hard-disk container
  Microdrive,  // QLAY cartridge image, 255 sectors of 686 bytes
  // A zip archive. From its first bytes alone it is only a candidate: it is a medium when it holds
  // a Quill document, an entry with a QDOS header or a medium (openMedium tells), so that the
  // OpenDocument and Word files this program writes, which are zips too, stay plain files.
  Zip,
};

// The kind of medium `bytes` starts an image of (the whole image, or at least its first 64 bytes
// with `size` the image's full size); Unknown for anything else.
MediumKind identifyMedium(std::span<const unsigned char> bytes, std::uint64_t size);
MediumKind identifyMedium(std::span<const unsigned char> bytes);
// "QL5A floppy (DD)", "QXL.WIN" ..., for messages and listings.
const char* mediumKindName(MediumKind kind);

// Why a medium could not be opened or a file of it read. The message says the same in words; the
// kind lets a caller choose its own wording without parsing the sentence.
enum class MediumFailure {
  None,
  CannotOpen,    // the image file could not be opened or read
  NotAMedium,    // the bytes are no medium this reader knows
  Damaged,       // the medium's own description (geometry, map, root directory) cannot be used
  NoSuchFile,    // no listed file has that number
  Deleted,       // the file is deleted, and the caller did not ask for deleted files
  Hole,          // a block of the file is missing from the medium's map
  BrokenChain,   // the chain of the file's groups ends early, loops or leaves the medium
  BeyondMedium,  // the file's length is more than the whole medium holds
  EndLost,       // a deleted Quill document whose own lengths run past what its blocks still hold
  TooLarge,      // a zip entry unpacks to more than the most this reader unpacks
  Unreadable,    // a zip entry is encrypted, packed in a way not read here, or its data damaged
};

struct MediumError {
  MediumFailure Kind = MediumFailure::None;
  std::string Message;
  explicit operator bool() const { return Kind != MediumFailure::None; }
};

// One file of a medium as its directory describes it.
struct MediumFile {
  std::string Name;         // the QL name as stored (its bytes, QL character set), prefix included
  std::string DisplayName;  // the name as UTF-8, safe to show: never a path (see safeMediumName)
  std::string Directory;    // the stored name of the directory that holds it; empty in the root
  int Parent = -1;          // the directory's index in the listing; -1 in the root
  // The data length, without the 64-byte QDOS header. For a deleted file the exact length is
  // lost: this is what its surviving blocks hold, an upper bound.
  std::uint64_t Length = 0;
  unsigned char Type = 0;        // 0 data, 1 executable, 2 relocatable, 0xFF directory
  std::uint32_t DataSpace = 0;   // for an executable
  std::uint32_t QlDate = 0;      // update date, seconds since 1961-01-01
  std::int64_t UpdateTime = 0;   // the same as Unix time
  bool Deleted = false;
  bool Quill = false;            // its data starts with a Quill document's file header
  // Its data starts an image of this kind of medium (a zip only a candidate, see MediumKind).
  MediumKind Medium = MediumKind::Unknown;
  // Its data cannot be looked at (an encrypted zip entry, one packed in a way not read here, or
  // a file whose first blocks the medium has lost), so that whether it is a Quill document is
  // not known.
  bool Sealed = false;
  bool isDirectory() const { return Type == 0xFF; }

  // Where the medium keeps it (for the reader).
  std::uint32_t Location = 0;
  std::uint64_t StoredLength = 0;  // header included
};

// A file's bytes, or why they could not be read.
struct MediumReadResult {
  std::vector<unsigned char> Bytes;  // the data, without the QDOS header
  MediumError Error;
  bool read() const { return !Error; }
};

class MediumVolume;
class QlMedium;
class ZipReader;

// The most a zip entry may unpack to: an entry that says it holds more, or turns out to, is
// refused by name rather than unpacked (a medium kept in a zip is held whole in memory).
inline constexpr std::uint64_t kLargestZipEntry = std::uint64_t{512} << 20;

// What opening a medium may use besides its bytes.
struct MediumOptions {
  const ZipReader* Zip = nullptr;  // without one, a zip is no medium
  std::uint64_t LargestZipEntry = kLargestZipEntry;
  // How many media this one is kept in: a zip is looked into for media three levels deep at most.
  int Depth = 0;
};

struct MediumOpenResult {
  std::unique_ptr<QlMedium> Medium;  // null when the medium could not be opened
  MediumError Error;
};

// Opens the medium whose whole image is `image`.
MediumOpenResult openMedium(std::vector<unsigned char> image, const MediumOptions& options = {});
// Opens the image file `fileName` (UTF-8). Only as much of the file as the medium can span is read:
// a floppy or a cartridge whole, a QXL.WIN (except on Windows) from the file as its header, its
// map, its directories and the files asked for need it, so that it is never held whole.
MediumOpenResult openMediumFile(const std::string& fileName, const MediumOptions& options = {});

// An opened medium: its kind, its label and its files. The image (or, for a QXL.WIN opened from
// its file, the file) stays open while the medium is; the files are read from it on request,
// from any thread.
class QlMedium {
 public:
  QlMedium(QlMedium&&) noexcept;
  QlMedium& operator=(QlMedium&&) noexcept;
  ~QlMedium();

  MediumKind kind() const { return kind_; }
  // The medium's name as stored, trailing blanks removed (safeMediumName shows it).
  const std::string& label() const { return label_; }
  // Every file, deleted ones marked, in directory order: a directory's files follow it.
  const std::vector<MediumFile>& files() const { return files_; }
  // What was wrong with the medium while it was listed (a directory that holds itself, a hole in
  // a directory): the files found are still listed. One sentence each.
  const std::vector<std::string>& problems() const { return problems_; }
  // Whether every directory was read to its end and every entry found its place: false when the
  // listing may lack files (a directory cut by damage, an entry that names no place), which a
  // caller must not take for a whole medium. A directory listed twice hides nothing.
  bool listedWhole() const { return listedWhole_; }

  // The data of listed file `index`. A deleted file is read only when the caller asks for it: its
  // exact length is lost, so it comes as long as its blocks allow, and a Quill document is cut
  // where its own file header says it ends (EndLost when that lies past its blocks).
  enum class Deleted { Refuse, Read };
  MediumReadResult read(std::size_t index, Deleted deleted = Deleted::Refuse) const;

 private:
  friend MediumOpenResult openMedium(std::vector<unsigned char> image, const MediumOptions& options);
  friend MediumOpenResult openMediumFile(const std::string& fileName, const MediumOptions& options);
  // The medium of `volume`, its description loaded and its directories listed.
  static MediumOpenResult open(MediumKind kind, std::unique_ptr<MediumVolume> volume);
  QlMedium();
  MediumKind kind_ = MediumKind::Unknown;
  std::string label_;
  std::vector<MediumFile> files_;
  std::vector<std::string> problems_;
  bool listedWhole_ = true;
  std::unique_ptr<MediumVolume> volume_;
};

// A QL name as UTF-8 that is safe to show and never a path: each byte as its QL character, a byte
// that is no character as U+FFFD, '/', '\\' and ':' as '_'; a name that would be empty or only
// dots gets a '_' in front.
std::string safeMediumName(std::string_view stored);

// A zip entry's name (one part of its path) as UTF-8 that is safe to show and never a path, as
// safeMediumName makes a QL name: an entry made on a QL in the QL's characters, another as UTF-8
// where it is that, else in the PC's code page 437, which zip names were before UTF-8; control
// characters as U+FFFD.
std::string safeZipName(std::string_view stored, bool ql);

// Whether `data` (a file's data, without the QDOS header) starts as a Quill document does.
bool looksLikeQuillDocument(std::span<const unsigned char> data);
// Where a Quill document says it ends, from its own file header: its text, then its three tables
// (the QL's numbers big-endian, the PC's little-endian). Nothing when the header is not all there.
std::optional<std::uint64_t> quillDocumentEnd(std::span<const unsigned char> data);

// QL dates count seconds from 1961-01-01.
inline constexpr std::int64_t kQlEpochOffset = 283996800;
