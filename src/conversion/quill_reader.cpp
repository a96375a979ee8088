#include "quill_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "file_name.h"
#include "ql_charset.h"
#include "quill_bytes.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const std::string kCannotOpen = "Cannot open ";
const std::string kCannotReadHeaderId = "Cannot read header id -  ";
const std::string kNotAQuillFile = " is not a Quill file";
const std::string kReadError = " read error !";
const std::string kHeaderReadError = " header read error !";
const std::string kFooterReadError = " footer read error !";
const std::string kNoHeader = "No header";
const std::string kNoFooter = "No footer";
const std::string kQuillIdentifier = "vrm1qdf0";

constexpr std::size_t kMaxZStringText = 118;
// Small enough that a block stays in the first-level cache while the body loop runs over it;
// larger blocks made the converter slower, not faster.
constexpr std::size_t kInputBufferSize = 32 * 1024;

}  // namespace

std::ptrdiff_t ByteSource::readAt(std::int64_t, char*, std::size_t) { return -1; }

std::int64_t ByteSource::size() { return -1; }

namespace {

// --- QuillFile ---

// A Quill file opened for reading, or the standard input. open() refuses anything that is not
// a regular file without an open that could block (a FIFO without a writer, a device).
class QuillFile : public ByteSource {
 public:
  // Nothing, with the reason in `error` when the system gave one.
  static std::unique_ptr<QuillFile> open(const std::string& fileName, std::error_code& error);
  static std::unique_ptr<QuillFile> standardInput();
  ~QuillFile() override;
  QuillFile(const QuillFile&) = delete;
  QuillFile& operator=(const QuillFile&) = delete;
  std::ptrdiff_t read(char* buffer, std::size_t size) override;
  std::ptrdiff_t readAt(std::int64_t offset, char* buffer, std::size_t size) override;
  std::int64_t size() override;
  std::error_code error() const override { return error_; }

 private:
#ifdef _WIN32
  QuillFile(void* handle, bool owned) : handle_(handle), owned_(owned) {}
  void* handle_;
#else
  QuillFile(int fd, bool owned) : fd_(fd), owned_(owned) {}
  int fd_;
#endif
  // The standard input stays open, and it does not seek: its data may start anywhere in a file.
  bool owned_;
  std::error_code error_;
};

#ifdef _WIN32

// Windows' reasons in the words the C library uses for the same failures, so that a message
// reads alike on every platform; the rest in Windows' own words.
std::error_code systemError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
      return std::make_error_code(std::errc::permission_denied);
    default:
      return {static_cast<int>(code), std::system_category()};
  }
}

std::unique_ptr<QuillFile> QuillFile::open(const std::string& fileName, std::error_code& error) {
  std::wstring name;
  try {
    name = pathFromUtf8(fileName).wstring();
  } catch (const std::exception&) {
    error = std::make_error_code(std::errc::illegal_byte_sequence);  // no such file can exist
    return nullptr;
  }
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = systemError(GetLastError());
    return nullptr;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = std::make_error_code(std::errc::is_a_directory);
    return nullptr;
  }
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = systemError(GetLastError());
    return nullptr;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nullptr;
  }
  return std::unique_ptr<QuillFile>(new QuillFile(handle, true));
}

std::unique_ptr<QuillFile> QuillFile::standardInput() {
  _setmode(_fileno(stdin), _O_BINARY);
  return std::unique_ptr<QuillFile>(new QuillFile(GetStdHandle(STD_INPUT_HANDLE), false));
}

QuillFile::~QuillFile() {
  if (owned_) CloseHandle(static_cast<HANDLE>(handle_));
}

std::ptrdiff_t QuillFile::readAt(std::int64_t offset, char* buffer, std::size_t size) {
  if (!owned_) return -1;
  // A read at an offset moves the position of a handle opened for synchronous reads: put it back.
  const HANDLE handle = static_cast<HANDLE>(handle_);
  LARGE_INTEGER position{}, zero{};
  if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return -1;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  const bool read = ReadFile(handle, buffer, wanted, &got, &at) || GetLastError() == ERROR_HANDLE_EOF;
  if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) || !read) return -1;
  return static_cast<std::ptrdiff_t>(got);
}

std::int64_t QuillFile::size() {
  if (!owned_) return -1;
  LARGE_INTEGER size{};
  return GetFileSizeEx(static_cast<HANDLE>(handle_), &size) ? size.QuadPart : -1;
}

std::ptrdiff_t QuillFile::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(static_cast<HANDLE>(handle_), buffer, wanted, &got, nullptr)) return static_cast<std::ptrdiff_t>(got);
  const DWORD code = GetLastError();
  if (code == ERROR_BROKEN_PIPE) return 0;  // a pipe's writer has closed it: the end of the data
  error_ = systemError(code);
  return -1;
}

#else

std::unique_ptr<QuillFile> QuillFile::open(const std::string& fileName, std::error_code& error) {
  // O_NONBLOCK so that a FIFO without a writer does not hang the open; fstat then turns away
  // everything that is not a regular file.
  const int fd = ::open(pathFromUtf8(fileName).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = {errno, std::generic_category()};
    return nullptr;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    if (S_ISDIR(status.st_mode)) error = std::make_error_code(std::errc::is_a_directory);
    ::close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return std::unique_ptr<QuillFile>(new QuillFile(fd, true));
}

std::unique_ptr<QuillFile> QuillFile::standardInput() {
  return std::unique_ptr<QuillFile>(new QuillFile(STDIN_FILENO, false));
}

QuillFile::~QuillFile() {
  if (owned_) ::close(fd_);
}

std::ptrdiff_t QuillFile::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) {
      error_ = {errno, std::generic_category()};
      return -1;
    }
  }
}

std::ptrdiff_t QuillFile::readAt(std::int64_t offset, char* buffer, std::size_t size) {
  if (!owned_) return -1;
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::int64_t QuillFile::size() {
  if (!owned_) return -1;
  struct stat status;
  return fstat(fd_, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

#endif

// --- QuillInput ---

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
  ByteSource& source() { return source_; }

 private:
  bool refill();
  ByteSource& source_;
  std::unique_ptr<char[]> buffer_;
  const char* next_ = nullptr;
  const char* end_ = nullptr;
  bool ended_ = false;
  bool failed_ = false;
};

QuillInput::QuillInput(ByteSource& source)
    : source_(source), buffer_(std::make_unique<char[]>(kInputBufferSize)) {}

bool QuillInput::refill() {
  if (ended_ || failed_) return false;
  const std::ptrdiff_t got = source_.read(buffer_.get(), kInputBufferSize);
  if (got <= 0) {
    // Both are final: the source is not asked again after its end or a failure.
    (got == 0 ? ended_ : failed_) = true;
    return false;
  }
  next_ = buffer_.get();
  end_ = next_ + got;
  return true;
}

std::string_view QuillInput::getBlock(std::size_t max) {
  if (next_ == end_ && !refill()) return {};
  const std::size_t size = std::min<std::size_t>(max, end_ - next_);
  const std::string_view block(next_, size);
  next_ += size;
  return block;
}

// --- the reader ---

// The next `count` bytes, or nothing when the data ends (or fails) before that many were read.
std::optional<std::string> ReadBytes(QuillInput& file, std::size_t count) {
  std::string bytes;
  bytes.reserve(count);
  while (bytes.size() < count) {
    const int c = file.get();
    if (c < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(c));
  }
  return bytes;
}

struct QuillZString {
  std::string Text;  // without its zero byte
  int Consumed;      // bytes read, the zero byte included: 1 to 119
};

// One zero-terminated text of at most 118 bytes; nothing when the data ends before the zero
// byte or when 119 non-zero bytes come in a row.
std::optional<QuillZString> ReadZString(QuillInput& file) {
  QuillZString result;
  for (;;) {
    const int c = file.get();
    if (c < 0) return std::nullopt;
    if (c == 0) break;
    if (result.Text.size() == kMaxZStringText) return std::nullopt;
    result.Text.push_back(static_cast<char>(c));
  }
  result.Consumed = static_cast<int>(result.Text.size()) + 1;
  return result;
}

// What the preamble says about the body.
struct QuillBody {
  std::int32_t Start = 0;    // file offset of the first body byte
  std::int32_t TextEnd = 0;  // file offset at which the body ends, as the file gives it
  // Bytes from the body start to the text end; none when the text end lies at or before the
  // start, which a negative one always does.
  std::int64_t length() const { return TextEnd > Start ? std::int64_t{TextEnd} - Start : 0; }
};

// Sets the failure of `document`: its kind, its message, and the source's reason when the
// data ended by a failed read rather than by its end.
void fail(TQuillDocument& document, QuillFailure kind, std::string message, QuillInput& file) {
  document.Failure = kind;
  document.ErrorMessage = std::move(message);
  if (file.failed()) document.SystemError = file.source().error();
}

// Reads the preamble from the start of the data: sets the captions of `document`, or its
// failure (with `fileName` inside the message) and returns nothing.
std::optional<QuillBody> ReadQuillPreamble(QuillInput& file, const std::string& fileName,
                                           TQuillDocument& document) {
  ReadBytes(file, 2);  // not examined; a file this short fails at the identifier
  const std::optional<std::string> identifier = ReadBytes(file, 8);
  if (!identifier) {
    fail(document, QuillFailure::NoIdentifier, kCannotReadHeaderId + fileName, file);
    return std::nullopt;
  }
  if (*identifier != kQuillIdentifier) {
    fail(document, QuillFailure::NotQuill, fileName + kNotAQuillFile, file);
    return std::nullopt;
  }
  const std::optional<std::string> offset = ReadBytes(file, 4);
  if (!offset) {
    fail(document, QuillFailure::ReadError, fileName + kReadError, file);
    return std::nullopt;
  }
  std::uint32_t textEnd = 0;
  for (const char byte : *offset) textEnd = textEnd << 8 | static_cast<unsigned char>(byte);
  ReadBytes(file, 6);  // not examined; a file this short fails at the header

  const std::optional<QuillZString> header = ReadZString(file);
  if (!header) {
    fail(document, QuillFailure::HeaderReadError, fileName + kHeaderReadError, file);
    return std::nullopt;
  }
  document.HeaderBytes = header->Text;
  document.HeaderCaption = header->Text.empty() ? kNoHeader : qlCaptionToUtf8(header->Text);
  const std::optional<QuillZString> footer = ReadZString(file);
  if (!footer) {
    fail(document, QuillFailure::FooterReadError, fileName + kFooterReadError, file);
    return std::nullopt;
  }
  document.FooterBytes = footer->Text;
  document.FooterCaption = footer->Text.empty() ? kNoFooter : qlCaptionToUtf8(footer->Text);

  QuillBody body;
  body.Start = 20 + header->Consumed + footer->Consumed;
  // The offset is compared as a signed number: 2^31 and above means no body at all.
  body.TextEnd = static_cast<std::int32_t>(textEnd);
  return body;
}

// The body loop: converts at most `length` bytes (fewer when the data ends) and hands every
// finished line, decoded into UTF-8, to `consumer`; text after the last line end is dropped.
// Returns false when reading failed part-way. The line handed over lives until the consumer
// returns.
bool ReadQuillBody(QuillInput& file, std::int64_t length, const LineConsumer& consumer) {
  // The current line is built in place; it only grows beyond one block for a line longer
  // than that. A QL character takes up to three bytes of UTF-8, and a decoded one is copied
  // four bytes at a time.
  constexpr std::size_t kMaxGrowth = 3, kCopySlack = 4;
  const std::array<QlUtf8, 256>& utf8 = qlUtf8Table();
  std::vector<char> line(kMaxGrowth * kInputBufferSize + kCopySlack);
  std::size_t used = 0;
  while (length > 0) {
    const std::string_view block =
        file.getBlock(static_cast<std::size_t>(std::min<std::int64_t>(length, kInputBufferSize)));
    if (block.empty()) break;
    length -= static_cast<std::int64_t>(block.size());
    const std::size_t needed = used + kMaxGrowth * block.size() + kCopySlack;
    if (line.size() < needed) line.resize(std::max(line.size() * 2, needed));
    char* out = line.data();
    for (const char byte : block) {
      // Every byte is stored and kept only when its kind says so: for plain text no branch
      // but the one that tells it from the rest.
      const auto code = static_cast<unsigned char>(byte);
      const unsigned char kind = kByteKinds[code];
      out[used] = byte;
      if (kind <= kKeep) {
        used += kind;
      } else if (kind == kEndLine) {
        consumer(std::string_view(out, used));
        used = 0;
      } else {
        std::memcpy(out + used, utf8[code].bytes, sizeof utf8[code].bytes);
        used += utf8[code].size;
      }
    }
  }
  return !file.failed();
}

// How many of the `length` body bytes from `start` reach up to the last line end among them,
// read backwards from the end block by block: the bytes after it are never part of a line, so a
// body that never ends a line need not be held in memory to be dropped. Nothing when the source
// cannot seek or a read fails.
std::optional<std::int64_t> BytesUpToLastLineEnd(ByteSource& source, std::int64_t start, std::int64_t length) {
  const std::int64_t size = source.size();
  if (size < 0) return std::nullopt;
  std::vector<char> block(kInputBufferSize);
  // A text end beyond the end of the file: the body ends with the file.
  for (std::int64_t end = std::min(start + length, size); end > start;) {
    const std::int64_t blockStart = std::max(start, end - static_cast<std::int64_t>(block.size()));
    const std::size_t wanted = static_cast<std::size_t>(end - blockStart);
    for (std::size_t got = 0; got < wanted;) {
      const std::ptrdiff_t n = source.readAt(blockStart + static_cast<std::int64_t>(got), block.data() + got, wanted - got);
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    for (std::size_t i = wanted; i-- > 0;)
      if (kByteKinds[static_cast<unsigned char>(block[i])] == kEndLine)
        return blockStart + static_cast<std::int64_t>(i) + 1 - start;
    end = blockStart;
  }
  return 0;
}

}  // namespace

struct QuillReader::Input {
  explicit Input(ByteSource& source) : buffer(source) {}
  std::unique_ptr<QuillFile> file;  // when the reader opened the file itself
  QuillInput buffer;
  std::optional<QuillBody> body;  // until the body was read
};

QuillReader::QuillReader(const std::string& fileName) : fileName_(fileName) {
  std::unique_ptr<QuillFile> file = QuillFile::open(fileName, document_.SystemError);
  if (!file) {
    document_.Failure = QuillFailure::CannotOpen;
    document_.ErrorMessage = kCannotOpen + fileName;
    return;
  }
  input_ = std::make_unique<Input>(*file);
  input_->file = std::move(file);
  input_->body = ReadQuillPreamble(input_->buffer, fileName_, document_);
}

QuillReader::QuillReader(ByteSource& source, const std::string& fileName)
    : fileName_(fileName), input_(std::make_unique<Input>(source)) {
  input_->body = ReadQuillPreamble(input_->buffer, fileName_, document_);
}

QuillReader::~QuillReader() = default;

bool QuillReader::preambleRead() const { return input_ && input_->body.has_value(); }

bool QuillReader::readBody(const LineConsumer& consumer) {
  if (!preambleRead()) return false;
  // Where the source can seek, the text after the last line end, which is dropped, is not even
  // read: a body without a line end of any size costs no memory.
  const QuillBody body = *input_->body;
  input_->body.reset();
  const std::int64_t length =
      BytesUpToLastLineEnd(input_->buffer.source(), body.Start, body.length()).value_or(body.length());
  if (ReadQuillBody(input_->buffer, length, consumer)) return true;
  // A text cut short by a read error must not pass for the whole document.
  fail(document_, QuillFailure::ReadError, fileName_ + kReadError, input_->buffer);
  return false;
}

namespace {

TQuillDocument collectLines(QuillReader& reader) {
  TQuillDocument& document = reader.document();
  const bool complete = reader.preambleRead() && reader.readBody([&document](std::string_view line) {
    document.Lines.emplace_back(line);
  });
  if (!complete) document.Lines.clear();
  return std::move(document);
}

}  // namespace

TQuillDocument ConvertQuillSource(ByteSource& source, const std::string& fileName) {
  QuillReader reader(source, fileName);
  return collectLines(reader);
}

std::unique_ptr<ByteSource> StandardInputSource() { return QuillFile::standardInput(); }

std::unique_ptr<ByteSource> OpenQuillFile(const std::string& fileName, std::error_code& error) {
  return QuillFile::open(fileName, error);
}

TQuillDocument ConvertQuillFile(const std::string& FileName) {
  QuillReader reader(FileName);
  return collectLines(reader);
}
