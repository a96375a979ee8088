#pragma once
// What each kind of medium tells the common directory walk (ql_medium.cpp): where the root
// directory is, where the file of a directory slot lives, and the bytes of a file. The walk,
// the QDOS header and the names are the same on every medium; only the way blocks are found
// differs. Internal to the media library.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ql_medium.h"

// The 64-byte QDOS header, which is also a directory slot.
inline constexpr std::size_t kQdosHeaderSize = 64;

inline std::uint32_t bigEndian16(const unsigned char* bytes) { return std::uint32_t{bytes[0]} << 8 | bytes[1]; }
inline std::uint32_t bigEndian32(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// A file's bytes as far as they could be read, header included; when the read stopped early,
// why (Failure) and where, in words (Reason: "block 2 is missing from the map").
struct FileRead {
  std::vector<unsigned char> Bytes;
  MediumFailure Failure = MediumFailure::None;
  std::string Reason;
  // Whether Bytes start with the file's QDOS header; a zip entry has none, and its data is not
  // copied behind one only to have it taken off again.
  bool HeaderIncluded = true;
};

// `read` as far as it got, stopped for `kind` at the place `reason` says.
inline FileRead stopped(FileRead& read, MediumFailure kind, std::string reason) {
  read.Failure = kind;
  read.Reason = std::move(reason);
  return std::move(read);
}

struct FilePlace {
  std::uint32_t Location = 0;
  std::uint64_t Length = 0;  // header included
};

class MediumVolume {
 public:
  virtual ~MediumVolume() = default;
  // Reads the medium's own description (geometry, map): empty when it can be used, else why not.
  virtual std::string load() = 0;
  // The medium's name as stored.
  virtual std::string label() const = 0;
  // The root directory, or why it cannot be found (`why`).
  virtual std::optional<FilePlace> root(std::string& why) const = 0;
  // Where the file of a used directory slot lives; nothing when the slot names no place there.
  virtual std::optional<std::uint32_t> locate(const unsigned char* slot, std::size_t slotIndex, bool inRoot) const = 0;
  // Up to `length` bytes of the file at `location`, header included, stopping at the first damage.
  // Never holds more than `length` bytes, nor more than the medium does.
  virtual FileRead read(std::uint32_t location, std::uint64_t length) const = 0;
  // A deleted file left in a free slot, where enough of it survives to be read: its place, with
  // the length its blocks hold. Each block is given to one deleted file at most.
  virtual std::optional<FilePlace> recover(const unsigned char* /*slot*/, std::size_t /*slotIndex*/, bool /*inRoot*/) {
    return std::nullopt;
  }
  // The most bytes a file of this medium can hold: every group of it.
  virtual std::uint64_t capacity() const = 0;
};

// How much of a file's data is looked at to tell a Quill document or a medium in it.
inline constexpr std::size_t kMediumProbe = 64;

// The bytes of an image: held whole in memory, or read from its file a part at a time where
// reading at an offset can be done from any thread (a QXL.WIN of hundreds of megabytes is not
// read whole to convert its documents, each of which is read once). A file that shrinks while
// it is read only gives fewer bytes, as a shorter image would.
class ImageBytes {
 public:
  explicit ImageBytes(std::vector<unsigned char> image);
  // The file's first `size` bytes, or nothing when the file cannot be read that way here.
  static std::optional<ImageBytes> fromFile(const std::string& fileName, std::uint64_t size);
  ImageBytes(ImageBytes&&) noexcept;
  ImageBytes& operator=(ImageBytes&&) = delete;
  ~ImageBytes();

  std::uint64_t size() const { return size_; }
  // Appends the `count` bytes at `offset`; false (and nothing appended) when they are not all there.
  bool append(std::vector<unsigned char>& out, std::uint64_t offset, std::size_t count) const;

 private:
  ImageBytes() = default;
  std::vector<unsigned char> memory_;
  int file_ = -1;
  std::uint64_t size_ = 0;
};

// Each takes the image, which the volume keeps.
std::unique_ptr<MediumVolume> makeFloppyVolume(std::vector<unsigned char>& image, MediumKind kind);
std::unique_ptr<MediumVolume> makeQxlVolume(ImageBytes image);
std::unique_ptr<MediumVolume> makeMicrodriveVolume(std::vector<unsigned char>& image);
// A zip archive of QL files, read through `options.Zip`: lists its entries into `files` (their
// folders as directories) and what is wrong with them into `problems`. Null, with `error` set,
// when the archive cannot be read or holds nothing of the QL's.
std::unique_ptr<MediumVolume> makeZipVolume(std::vector<unsigned char>& image, const MediumOptions& options,
                                            std::vector<MediumFile>& files, std::vector<std::string>& problems,
                                            MediumError& error);
