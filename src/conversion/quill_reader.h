#pragma once
// The Quill document reader: a header caption, a footer caption and the body as lines of plain
// text, or the message that says why the file could not be read.
//
// The reader reads through a ByteSource, so that the same code runs over a file on disk, over
// memory (the fuzz target) and over a source that fails part-way (the tests). The body loop hands
// each finished line to a consumer: ConvertQuillFile collects them, the batch converter writes
// them out as they come and so converts a file of any size in constant memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every text is UTF-8: the document's QL characters are decoded as it is read.
struct TQuillDocument {
  std::string HeaderCaption, FooterCaption;
  std::vector<std::string> Lines;
  std::string ErrorMessage;
  // The captions as the file holds them, in QL bytes, for a caller that must show a byte that
  // is no character (the batch converter's --info); empty where the caption is absent.
  std::string HeaderBytes, FooterBytes;
};

// Opens, reads and closes the named file (UTF-8). Never throws for anything found in the file.
TQuillDocument ConvertQuillFile(const std::string& FileName);

// Where the reader's bytes come from.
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
};

// How many of the `length` body bytes from `start` reach up to the last line end among them,
// read backwards from the end block by block: the bytes after it are never part of a line, so a
// body that never ends a line need not be held in memory to be dropped. Nothing when the source
// cannot seek or a read fails.
std::optional<std::int64_t> BytesUpToLastLineEnd(ByteSource& source, std::int64_t start, std::int64_t length);

// A Quill file opened for reading. open() refuses anything that is not a regular file without
// an open that could block (a FIFO without a writer, a device).
class QuillFile : public ByteSource {
 public:
  static std::unique_ptr<QuillFile> open(const std::string& fileName);
  ~QuillFile() override;
  QuillFile(const QuillFile&) = delete;
  QuillFile& operator=(const QuillFile&) = delete;
  std::ptrdiff_t read(char* buffer, std::size_t size) override;
  std::ptrdiff_t readAt(std::int64_t offset, char* buffer, std::size_t size) override;
  std::int64_t size() override;

 private:
#ifdef _WIN32
  explicit QuillFile(void* handle) : handle_(handle) {}
  void* handle_;
#else
  explicit QuillFile(int fd) : fd_(fd) {}
  int fd_;
#endif
};

// Buffered input over a byte source: the reader takes one byte at a time from here, and the
// source is asked for large blocks.
class QuillInput {
 public:
  explicit QuillInput(ByteSource& source);
  // The next byte (0 to 255), or -1 at the end of the data or after a read error.
  int get() {
    if (next_ == end_ && !refill()) return -1;
    return static_cast<unsigned char>(*next_++);
  }
  // Up to `max` of the next bytes at once, for the body loop; empty at the end of the data or
  // after a read error. The bytes stay valid until the next call.
  std::string_view getBlock(std::size_t max);
  bool failed() const { return failed_; }

 private:
  bool refill();
  ByteSource& source_;
  std::unique_ptr<char[]> buffer_;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  bool ended_ = false;
  bool failed_ = false;
};

// The next `count` bytes, or nothing when the data ends (or fails) before that many were read.
std::optional<std::string> ReadBytes(QuillInput& file, std::size_t count);

struct QuillZString {
  std::string Text;  // without its zero byte
  int Consumed;      // bytes read, the zero byte included: 1 to 119
};
// One zero-terminated text of at most 118 bytes; nothing when the data ends before the zero
// byte or when 119 non-zero bytes come in a row.
std::optional<QuillZString> ReadZString(QuillInput& file);

// What the preamble says about the body.
struct QuillBody {
  std::int32_t Start = 0;    // file offset of the first body byte
  std::int32_t TextEnd = 0;  // file offset at which the body ends, as the file gives it
  // Bytes from the body start to the text end; none when the text end lies at or before the
  // start, which a negative one always does.
  std::int64_t length() const { return TextEnd > Start ? std::int64_t{TextEnd} - Start : 0; }
};

// Reads the preamble from the start of the data: sets the captions of `document`, or its
// ErrorMessage (with `fileName` inside) and returns nothing.
std::optional<QuillBody> ReadQuillPreamble(QuillInput& file, const std::string& fileName,
                                           TQuillDocument& document);

using LineConsumer = std::function<void(std::string_view line)>;

// The body loop: converts at most `length` bytes (fewer when the data ends) and hands every
// finished line, decoded into UTF-8, to `consumer`; text after the last line end is dropped. Returns false when
// reading failed part-way. The line handed over lives until the consumer returns.
bool ReadQuillBody(QuillInput& file, std::int64_t length, const LineConsumer& consumer);

// One document read in two steps, for a caller that streams the lines: the preamble when it is
// made, the body on request.
class QuillReader {
 public:
  // Opens the named file (UTF-8) and reads its preamble.
  explicit QuillReader(const std::string& fileName);
  // Reads the preamble from `source`; `fileName` names it in the messages.
  QuillReader(ByteSource& source, const std::string& fileName);

  // The captions, or the message of the failure; the lines are not collected here.
  TQuillDocument& document() { return document_; }
  bool preambleRead() const { return body_.has_value(); }
  // Hands every body line to `consumer`. Returns false, with the message in document(), when
  // reading failed part-way. Only once, and only after the preamble was read.
  bool readBody(const LineConsumer& consumer);

 private:
  std::string fileName_;
  TQuillDocument document_;
  std::unique_ptr<QuillFile> file_;
  ByteSource* source_ = nullptr;
  std::optional<QuillInput> input_;
  std::optional<QuillBody> body_;
};

// ConvertQuillFile over any byte source.
TQuillDocument ConvertQuillSource(ByteSource& source, const std::string& fileName);
