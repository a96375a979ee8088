#pragma once
// Zip archives as the media library sees them: a list of entries and one entry's bytes on
// request. The library carries no zip code of its own: whoever opens a medium hands it a
// ZipReader (libzip's, zip_archive_reader.h), so that the library stays free of libzip and a
// program without one simply reads no zip.
//
// The reader is never trusted: the library checks every name and length it gives, and asks for
// no more bytes of an entry than it is prepared to hold.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct ZipEntry {
  std::string Name;               // as stored in the archive: its bytes, '/' between folders
  std::uint64_t Size = 0;         // the unpacked size the archive's directory gives
  std::uint64_t PackedSize = 0;   // the size of its data in the archive
  std::int64_t ModifiedTime = 0;  // Unix time; 0 when the archive gives none
  unsigned HostSystem = 0;        // the system the entry was made on (12 for QDOS)
  bool Utf8Name = false;          // the archive says the name is UTF-8
  bool Encrypted = false;
  bool Supported = true;          // packed in a way the reader can unpack
  std::string QdosField;          // the data of the entry's QDOS extra field ($FB4A); empty when none
};

enum class ZipReadFailure {
  None,
  TooLarge,     // the entry unpacks to more than was asked for
  Unreadable,   // encrypted, packed in an unknown way, or its data damaged
};

struct ZipEntryRead {
  std::vector<unsigned char> Bytes;
  ZipReadFailure Failure = ZipReadFailure::None;
  std::string Reason;  // in words, for a failure
};

class ZipArchive {
 public:
  virtual ~ZipArchive() = default;
  virtual const std::vector<ZipEntry>& entries() const = 0;
  // The bytes of entry `index` when it unpacks to at most `most` bytes: never more than `most`
  // are held, whatever the archive says of the entry. May be called from several threads.
  virtual ZipEntryRead read(std::size_t index, std::uint64_t most) const = 0;
  // The first `count` bytes of entry `index` (fewer when it is shorter), to tell what it is.
  virtual ZipEntryRead start(std::size_t index, std::size_t count) const = 0;
};

class ZipReader {
 public:
  virtual ~ZipReader() = default;
  // The archive whose bytes are `bytes`, which stay where they are while it is open; null, and
  // `why` said, when they are no zip archive the reader can use (a damaged central directory).
  // Never throws.
  virtual std::unique_ptr<ZipArchive> open(std::span<const unsigned char> bytes, std::string& why) const noexcept = 0;
};
