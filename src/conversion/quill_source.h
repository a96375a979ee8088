#pragma once
// Where a Quill document's bytes come from: a file on disk, the standard input, or memory (the
// fuzz targets and the tests), and the buffered input both readers take them through.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes into `buffer` and returns how many it read: 0 at the end of the
  // data, -1 when reading failed (an I/O error, which is not the end of the data).
  virtual std::ptrdiff_t read(char* buffer, std::size_t size) = 0;
  // For a source that can seek: reads up to `size` bytes at `offset` as read() does, leaving
  // read()'s position where it was, and tells the source's size. A source that cannot seek gives
  // -1 from both.
  virtual std::ptrdiff_t readAt(std::int64_t offset, char* buffer, std::size_t size);
  virtual std::int64_t size();
  // Whether readAt() may be called from several threads at once, as a file's positional reads
  // may: the reader then reads a large body's chunks on threads of their own. A failed readAt()
  // leaves its reason in errno.
  virtual bool readsAtFromThreads() const { return false; }
  // The operating system's reason for the last failed read, when there is one.
  virtual std::error_code error() const { return {}; }
};

// The process's standard input as a byte source, in binary on every platform.
std::unique_ptr<ByteSource> StandardInputSource();

// The named file (UTF-8) as a byte source: nothing for what is not a regular file (a FIFO, a
// device, a folder), which is refused without an open that could block, with the system's
// reason in `error` when it gave one.
std::unique_ptr<ByteSource> OpenQuillFile(const std::string& fileName, std::error_code& error);

// Bytes in memory, as a file of their size would give them. The source does not own them (they
// must outlive it), or it keeps them itself, for a document that reads them again after it was
// read.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  explicit MemorySource(std::vector<unsigned char> bytes)
      : owned_(std::move(bytes)), bytes_(reinterpret_cast<const char*>(owned_.data()), owned_.size()) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override;
  std::ptrdiff_t readAt(std::int64_t offset, char* buffer, std::size_t size) override;
  std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }
  bool readsAtFromThreads() const override { return true; }

 private:
  std::vector<unsigned char> owned_;
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// Buffered input over a byte source: the readers take single bytes and blocks from here, and the
// source is asked for large blocks.
class QuillInput {
 public:
  // Small enough that a block stays in the first-level cache while the body loop runs over it;
  // larger blocks made the converter slower, not faster.
  static constexpr std::size_t kBufferSize = 32 * 1024;

  explicit QuillInput(ByteSource& source);
  // The next byte (0 to 255), or -1 at the end of the data or after a read error.
  int get() {
    if (next_ == end_ && !refill()) return -1;
    return static_cast<unsigned char>(*next_++);
  }
  // Up to `max` of the next bytes at once; empty at the end of the data or after a read error.
  // The bytes stay valid until the next call.
  std::string_view getBlock(std::size_t max);
  // Bytes taken from the source so far, and whether it ended or failed.
  std::int64_t position() const { return taken_ - (end_ - next_); }
  bool failed() const { return failed_; }
  ByteSource& source() { return source_; }

 private:
  bool refill();
  ByteSource& source_;
  std::unique_ptr<char[]> buffer_;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  std::int64_t taken_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};
