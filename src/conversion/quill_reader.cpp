#include "quill_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "file_name.h"
#include "ql_charset.h"

#ifdef _WIN32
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

// What a body byte does to the current line: dropped, kept as it is (tab and the ASCII
// characters), ended, or decoded into the UTF-8 of its QL character. The two kinds that store at
// most the byte itself come first, so that one comparison separates plain text from the rest.
enum : unsigned char { kDrop = 0, kKeep = 1, kEndLine = 2, kDecode = 3 };

std::array<unsigned char, 256> makeByteKinds() {
  std::array<unsigned char, 256> kinds{};
  for (unsigned c = 0; c < 256; ++c) {
    const char32_t character = qlCharacter(static_cast<unsigned char>(c));
    kinds[c] = character == 0 ? kDrop : character == c ? kKeep : kDecode;
  }
  kinds['\t'] = kKeep;
  kinds[0] = kinds['\n'] = kinds['\r'] = kEndLine;
  return kinds;
}
const std::array<unsigned char, 256> kByteKinds = makeByteKinds();

}  // namespace

// --- QuillFile ---

#ifdef _WIN32

std::unique_ptr<QuillFile> QuillFile::open(const std::string& fileName) {
  std::wstring name;
  try {
    name = pathFromUtf8(fileName).wstring();
  } catch (const std::exception&) {
    return nullptr;  // not UTF-8: no such file can exist
  }
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nullptr;
  }
  return std::unique_ptr<QuillFile>(new QuillFile(handle));
}

QuillFile::~QuillFile() { CloseHandle(static_cast<HANDLE>(handle_)); }

std::ptrdiff_t QuillFile::readAt(std::int64_t offset, char* buffer, std::size_t size) {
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
  LARGE_INTEGER size{};
  return GetFileSizeEx(static_cast<HANDLE>(handle_), &size) ? size.QuadPart : -1;
}

std::ptrdiff_t QuillFile::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(static_cast<HANDLE>(handle_), buffer, wanted, &got, nullptr)) return -1;
  return static_cast<std::ptrdiff_t>(got);
}

#else

std::unique_ptr<QuillFile> QuillFile::open(const std::string& fileName) {
  // O_NONBLOCK so that a FIFO without a writer does not hang the open; fstat then turns away
  // everything that is not a regular file.
  const int fd = ::open(pathFromUtf8(fileName).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return std::unique_ptr<QuillFile>(new QuillFile(fd));
}

QuillFile::~QuillFile() { ::close(fd_); }

std::ptrdiff_t QuillFile::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::ptrdiff_t QuillFile::readAt(std::int64_t offset, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

std::int64_t QuillFile::size() {
  struct stat status;
  return fstat(fd_, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

#endif

std::ptrdiff_t ByteSource::readAt(std::int64_t, char*, std::size_t) { return -1; }

std::int64_t ByteSource::size() { return -1; }

// --- QuillInput ---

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

std::optional<QuillBody> ReadQuillPreamble(QuillInput& file, const std::string& fileName,
                                           TQuillDocument& document) {
  ReadBytes(file, 2);  // not examined; a file this short fails at the identifier
  const std::optional<std::string> identifier = ReadBytes(file, 8);
  if (!identifier) {
    document.ErrorMessage = kCannotReadHeaderId + fileName;
    return std::nullopt;
  }
  if (*identifier != kQuillIdentifier) {
    document.ErrorMessage = fileName + kNotAQuillFile;
    return std::nullopt;
  }
  const std::optional<std::string> offset = ReadBytes(file, 4);
  if (!offset) {
    document.ErrorMessage = fileName + kReadError;
    return std::nullopt;
  }
  std::uint32_t textEnd = 0;
  for (const char byte : *offset) textEnd = textEnd << 8 | static_cast<unsigned char>(byte);
  ReadBytes(file, 6);  // not examined; a file this short fails at the header

  const std::optional<QuillZString> header = ReadZString(file);
  if (!header) {
    document.ErrorMessage = fileName + kHeaderReadError;
    return std::nullopt;
  }
  document.HeaderBytes = header->Text;
  document.HeaderCaption = header->Text.empty() ? kNoHeader : qlCaptionToUtf8(header->Text);
  const std::optional<QuillZString> footer = ReadZString(file);
  if (!footer) {
    document.ErrorMessage = fileName + kFooterReadError;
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

QuillReader::QuillReader(const std::string& fileName) : fileName_(fileName), file_(QuillFile::open(fileName)) {
  if (!file_) {
    document_.ErrorMessage = kCannotOpen + fileName;
    return;
  }
  source_ = file_.get();
  input_.emplace(*file_);
  body_ = ReadQuillPreamble(*input_, fileName_, document_);
}

QuillReader::QuillReader(ByteSource& source, const std::string& fileName) : fileName_(fileName), source_(&source) {
  input_.emplace(source);
  body_ = ReadQuillPreamble(*input_, fileName_, document_);
}

bool QuillReader::readBody(const LineConsumer& consumer) {
  if (!body_) return false;
  // Where the source can seek, the text after the last line end, which is dropped, is not even
  // read: a body without a line end of any size costs no memory.
  const std::int64_t length =
      BytesUpToLastLineEnd(*source_, body_->Start, body_->length()).value_or(body_->length());
  body_.reset();
  if (ReadQuillBody(*input_, length, consumer)) return true;
  // A text cut short by a read error must not pass for the whole document.
  document_.ErrorMessage = fileName_ + kReadError;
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

TQuillDocument ConvertQuillFile(const std::string& FileName) {
  QuillReader reader(FileName);
  return collectLines(reader);
}
