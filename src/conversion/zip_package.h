#pragma once
// A zip archive built in memory with libzip, for the document formats that are zip packages
// (OpenDocument, Office Open XML). A large part is not built whole: it is packed a piece at a
// time as a piece writer writes it, so that memory holds the document model and the compressed
// archive, never the whole XML.
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

// A part written in pieces: each call appends the next piece to `out` and returns false once
// there is nothing more to append.
using PieceWriter = std::function<bool(std::string& out)>;

// A package that could not be made; what() says why.
class EZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ZipPackage {
 public:
  // Every part dated `date` (seconds since 1970 UTC: the document's date, as the converter finds
  // it), so that the same document gives the same bytes in every run; without one, the time of
  // writing, as libzip gives it. (Zip keeps local time in two-second steps from 1980: an earlier
  // date is given as the start of 1980.)
  explicit ZipPackage(std::optional<std::int64_t> date = std::nullopt);
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  // Parts go into the archive in the order they are added.
  void addStored(const std::string& name, std::string data);  // not compressed
  void add(const std::string& name, std::string data);
  // A part of any size, written once: up to 8 MB kept whole and added as `add` adds it, a larger
  // one packed as its pieces come and added packed, in the same bytes libzip would have made.
  void addPieces(const std::string& name, const PieceWriter& write);
  // A small part that many packages of a run hold alike (a manifest, the styles of documents of
  // one layout): packed the first time the run adds these bytes, and those packed bytes copied
  // into every package after, the same bytes `add` makes. A run of small documents spent more
  // on packing these parts afresh (zlib readies its tables for each) than on their text.
  void addShared(const std::string& name, std::string data);

  // Writes the archive and returns its bytes; the package is then empty.
  std::string finish();

 private:
  void addSource(const std::string& name, struct zip_source* source, bool compress);
  struct zip_source* archive_ = nullptr;  // the memory the archive is written into
  struct zip* zip_ = nullptr;
  std::deque<std::string> data_;  // parts' bytes, kept until the archive is written
  std::optional<std::int64_t> date_;
};
