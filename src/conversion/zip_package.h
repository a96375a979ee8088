#pragma once
// A zip archive built in memory with libzip, for the document formats that are zip packages
// (OpenDocument, Office Open XML). A large part is not built whole: it is pulled from a piece
// writer while libzip compresses it, so that memory holds the document model and the compressed
// archive, never the whole XML.
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// A part written in pieces: each call appends the next piece to `out` and returns false once
// there is nothing more to append.
using PieceWriter = std::function<bool(std::string& out)>;
// Makes a new writer of the same part, from its start.
using PieceWriterFactory = std::function<PieceWriter()>;

// A package that could not be made; what() says why.
class EZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ZipPackage {
 public:
  ZipPackage();
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  // Parts go into the archive in the order they are added.
  void addStored(const std::string& name, std::string data);  // not compressed
  void add(const std::string& name, std::string data);
  // A large part is written twice: once to measure it, once into the archive. Without its size
  // libzip marks the entry as Zip64, which some readers (pandoc's) refuse. A part of up to 8 MB
  // is kept from the first pass and written once.
  void addPieces(const std::string& name, PieceWriterFactory makeWriter);

  // Writes the archive and returns its bytes; the package is then empty.
  std::string finish();

 private:
  void addSource(const std::string& name, struct zip_source* source, bool compress);
  struct zip_source* archive_ = nullptr;  // the memory the archive is written into
  struct zip* zip_ = nullptr;
  std::deque<std::string> data_;  // parts' bytes, kept until the archive is written
};
