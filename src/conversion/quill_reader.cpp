#include "quill_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "file_name.h"
#include "ql_charset.h"
#include "quill_bytes.h"

// SSE2 is part of every x86-64 processor: the body loop scans 16 bytes at a time there, and one
// byte at a time elsewhere.
#if defined(__SSE2__) || defined(_M_X64)
#define PLAINTEX_BODY_SSE2 1
#include <emmintrin.h>
#endif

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

// --- the body loop ---

// Whether a byte of a 16-byte group is anything but plain text: the group's bits from SSE2
// compares. Plain text is tab and the codes 32 to 126 but 0x60, which the QL shows as its own
// characters; the signed compare below 32 also takes in every byte from 0x80 up.
#ifdef PLAINTEX_BODY_SSE2
struct Group {
  __m128i bytes;
  explicit Group(const char* in) : bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))) {}
  __m128i is(char c) const { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); }
  __m128i below(char c) const { return _mm_cmplt_epi8(bytes, _mm_set1_epi8(c)); }
  __m128i above(char c) const { return _mm_cmpgt_epi8(bytes, _mm_set1_epi8(c)); }
  static unsigned bits(__m128i mask) { return static_cast<unsigned>(_mm_movemask_epi8(mask)); }

  unsigned special() const {
    return bits(_mm_or_si128(_mm_andnot_si128(is('\t'), below(' ')), _mm_or_si128(is('\x60'), is('\x7f'))));
  }
  unsigned high() const { return bits(below('\0')); }
  unsigned lineEnds() const { return bits(_mm_or_si128(is('\0'), _mm_or_si128(is('\n'), is('\r')))); }
  // The control codes but tab and the line ends, and the key codes 0xC0 to 0xFF.
  unsigned dropped() const {
    const __m128i kept = _mm_or_si128(is('\t'), _mm_or_si128(is('\n'), is('\r')));
    const __m128i controls = _mm_andnot_si128(kept, _mm_and_si128(above('\0'), below(' ')));
    const __m128i keys = _mm_and_si128(above(static_cast<char>(0xBF)), below('\0'));
    return bits(_mm_or_si128(controls, keys));
  }
  void store(char* out) const { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes); }
};

// A word with more special bytes than this is decoded a group at a time.
constexpr int kDenseWord = 16;

// The number of bits set, without the population count instruction that x86-64 processors
// have only beyond SSE2.
int bitCount(std::uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555u;
  bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((bits * 0x0101010101010101u) >> 56);
}
#endif

constexpr std::size_t kGroup = 16;
constexpr std::size_t kWord = 64;  // the bytes one word of special-byte bits stands for
constexpr std::size_t kMaxLineEnd = 4;
// Text mode hands finished lines over once this many bytes of them are held.
constexpr std::size_t kHandOver = 64 * 1024;

// What the body loop writes for a byte, in one number so that a look-up is one load that stays
// in a register: its UTF-8 in the low four bytes, as they lie in memory (none for a dropped byte,
// the byte itself for plain text), then their count, then whether the byte ends the line.
using BodyByte = std::uint64_t;
constexpr int kSizeShift = 32;
constexpr BodyByte kEndsLine = BodyByte{1} << 40;

std::uint32_t utf8Bytes(BodyByte entry) { return static_cast<std::uint32_t>(entry); }
std::size_t utf8Size(BodyByte entry) { return static_cast<std::size_t>(entry >> kSizeShift & 0xFF); }

std::array<BodyByte, 256> makeBodyBytes() {
  std::array<BodyByte, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    char bytes[4] = {};
    std::size_t size = 0;
    switch (kByteKinds[c]) {
      case kKeep:
        bytes[0] = static_cast<char>(c);
        size = 1;
        break;
      case kDecode:
        std::memcpy(bytes, qlUtf8Table()[c].bytes, sizeof bytes);
        size = qlUtf8Table()[c].size;
        break;
      default: break;
    }
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    table[c] = word | BodyByte{size} << kSizeShift | (kByteKinds[c] == kEndLine ? kEndsLine : 0);
  }
  return table;
}
// Made on first use: the byte rules it is made from are another file's, made at start-up in an
// order of their own.
const BodyByte* bodyBytes() {
  static const std::array<BodyByte, 256> table = makeBodyBytes();
  return table.data();
}

// Stores a byte's UTF-8 four bytes at a time; returns how many of them count.
std::size_t storeUtf8(BodyByte entry, char* out) {
  const std::uint32_t bytes = utf8Bytes(entry);
  std::memcpy(out, &bytes, sizeof bytes);
  return utf8Size(entry);
}

}  // namespace

// The decoded body as it is built. In line mode the buffer holds the current line, and each
// finished line goes to the line consumer. In text mode it holds finished lines, each followed
// by the line end, then the current line; the finished ones go to the text consumer many at a
// time.
class QuillBodyOutput {
 public:
  QuillBodyOutput(const LineConsumer* lines, const TextConsumer* text, std::string_view lineEnd)
      : lines_(lines), text_(text), lineEndSize_(std::min(lineEnd.size(), kMaxLineEnd)) {
    if (lineEndSize_ == 0) return;  // line mode: no line end (and memcpy takes no null source)
    std::memcpy(lineEnd_, lineEnd.data(), lineEndSize_);
    for (std::size_t i = 0; i + lineEndSize_ <= sizeof lineEnds_ && lineEndSize_ > 0; i += lineEndSize_)
      std::memcpy(lineEnds_ + i, lineEnd_, lineEndSize_);
  }

  // Decodes one block of body bytes.
  void decode(const char* in, std::size_t size, QuillBodyScan scan) {
    // A QL character takes up to three bytes of UTF-8 and is copied four bytes at a time; a line
    // end takes up to four; plain text is copied a word at a time.
    const std::size_t needed = used_ + std::max<std::size_t>(4, lineEndSize_) * size + kWord + kMaxLineEnd;
    if (buffer_.size() < needed) buffer_.resize(std::max(buffer_.size() * 2, needed));
    if (text_) {
      decodeBlock<true>(in, size, scan);
      if (complete_ >= kHandOver) handOver();
    } else {
      decodeBlock<false>(in, size, scan);
    }
  }

  // The finished lines not yet handed over; the text after the last line end is dropped.
  void finish() {
    if (text_ && complete_ > 0) handOver();
  }

 private:
  void handOver() {
    (*text_)(std::string_view(buffer_.data(), complete_));
    std::memmove(buffer_.data(), buffer_.data() + complete_, used_ - complete_);
    used_ -= complete_;
    complete_ = 0;
  }

  template <bool kText>
  void endLine(char* out, std::size_t& used) {
    if constexpr (kText) {
      std::memcpy(out + used, lineEnd_, kMaxLineEnd);
      used += lineEndSize_;
      complete_ = used;
    } else {
      (*lines_)(std::string_view(out, used));
      used = 0;
    }
  }

  // One byte by the table: its UTF-8 is stored four bytes at a time and kept for as many as it
  // has, so that only a line end takes a branch.
  template <bool kText>
  void decodeByte(const BodyByte* table, unsigned char code, char* out, std::size_t& used) {
    const BodyByte entry = table[code];
    used += storeUtf8(entry, out + used);
    if (entry & kEndsLine) endLine<kText>(out, used);
  }

#ifdef PLAINTEX_BODY_SSE2
  // The vector scan: first where the special bytes are, 64 bytes to a word of bits, in one
  // pass without a branch; then from one special byte to the next, each run of plain text
  // between them copied 16 bytes at a time. So the work follows the special bytes, and the
  // search for the next one waits for nothing. A word dense with special bytes goes 16 bytes at
  // a time: a group of line ends or of dropped codes at once, any other through the table.
  // Reads and writes stay within a word past a run; returns where the table is to go on.
  template <bool kText>
  std::size_t decodeGroups(const char* in, std::size_t size, char* out, std::size_t& usedSoFar) {
    std::size_t used = usedSoFar;  // in a local, as in decodeBlock
    const BodyByte* const table = table_;
    const std::size_t words = size >= kWord ? (size - kWord) / kWord : 0;
    for (std::size_t w = 0; w < words; ++w) {
      const char* word = in + w * kWord;
      std::uint64_t bits = 0;
      for (std::size_t g = 0; g < kWord / kGroup; ++g)
        bits |= std::uint64_t{Group(word + g * kGroup).special()} << (g * kGroup);
      specials_[w] = bits;
    }
    std::size_t start = 0;  // the first byte not yet decoded
    for (std::size_t w = 0; w < words; ++w) {
      std::uint64_t bits = specials_[w];
      const std::size_t base = w * kWord;
      if (bitCount(bits) > kDenseWord) {
        copyRun(in + start, base - start, out, used);
        for (std::size_t g = base; g < base + kWord; g += kGroup) decodeDenseGroup<kText>(table, in + g, out, used);
        start = base + kWord;
        continue;
      }
      while (bits != 0) {
        const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(bits));
        copyRun(in + start, at - start, out, used);
        decodeByte<kText>(table, static_cast<unsigned char>(in[at]), out, used);
        start = at + 1;
        bits &= bits - 1;
      }
    }
    copyRun(in + start, words * kWord - start, out, used);
    usedSoFar = used;
    return words * kWord;
  }

  // A run shorter than a word is copied without a branch on its length, which would go either
  // way at random in ordinary text.
  static void copyRun(const char* in, std::size_t size, char* out, std::size_t& used) {
    for (std::size_t k = 0; k < kWord; k += kGroup) Group(in + k).store(out + used + k);
    for (std::size_t k = kWord; k < size; k += kGroup) Group(in + k).store(out + used + k);
    used += size;
  }

  template <bool kText>
  void decodeDenseGroup(const BodyByte* table, const char* in, char* out, std::size_t& used) {
    const Group group(in);
    if (group.special() == 0) {
      group.store(out + used);
      used += kGroup;
    } else if (kText && lineEndSize_ == 2 && group.lineEnds() == 0xFFFF) {  // empty lines
      std::memcpy(out + used, lineEnds_, 2 * kGroup);
      used += 2 * kGroup;
      complete_ = used;
    } else if (group.high() == 0xFFFF) {
      // Bytes from 0x80 up, QL characters and key codes: none of them ends a line.
      for (std::size_t j = 0; j < kGroup; ++j) used += storeUtf8(table[static_cast<unsigned char>(in[j])], out + used);
    } else if (group.dropped() != 0xFFFF) {  // else control and key codes only, all dropped
      for (std::size_t j = 0; j < kGroup; ++j) decodeByte<kText>(table, static_cast<unsigned char>(in[j]), out, used);
    }
  }
#endif

  template <bool kText>
  void decodeBlock(const char* in, std::size_t size, QuillBodyScan scan) {
    // Held in locals: a byte stored through `out` could be any variable the compiler cannot see
    // is apart from it.
    const BodyByte* const table = table_;
    char* const out = buffer_.data();
    std::size_t used = used_;
    std::size_t i = 0;
#ifdef PLAINTEX_BODY_SSE2
    if (scan == QuillBodyScan::Fastest) i = decodeGroups<kText>(in, size, out, used);
#else
    (void)scan;
#endif
    for (; i < size; ++i) decodeByte<kText>(table, static_cast<unsigned char>(in[i]), out, used);
    used_ = used;
  }

  const LineConsumer* lines_;
  const TextConsumer* text_;
  char lineEnd_[kMaxLineEnd] = {};
  std::size_t lineEndSize_;
  char lineEnds_[2 * kGroup] = {};  // the line end over and over, for a group of empty lines
  const BodyByte* const table_ = bodyBytes();
  std::vector<char> buffer_;
#ifdef PLAINTEX_BODY_SSE2
  std::uint64_t specials_[kInputBufferSize / kWord];  // of the block being decoded
#endif
  std::size_t used_ = 0;
  std::size_t complete_ = 0;  // text mode: the bytes up to the last line end
};

namespace {

// Converts at most `length` body bytes (fewer when the data ends) into `output`. Returns false
// when reading failed part-way.
bool ReadQuillBody(QuillInput& file, std::int64_t length, QuillBodyOutput& output) {
  while (length > 0) {
    const std::string_view block =
        file.getBlock(static_cast<std::size_t>(std::min<std::int64_t>(length, kInputBufferSize)));
    if (block.empty()) break;
    length -= static_cast<std::int64_t>(block.size());
    output.decode(block.data(), block.size(), QuillBodyScan::Fastest);
  }
  output.finish();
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
  QuillBodyOutput output(&consumer, nullptr, {});
  return readBodyInto(output);
}

bool QuillReader::readBodyText(std::string_view lineEnd, const TextConsumer& consumer) {
  QuillBodyOutput output(nullptr, &consumer, lineEnd);
  return readBodyInto(output);
}

bool QuillReader::readBodyInto(QuillBodyOutput& output) {
  if (!preambleRead()) return false;
  // Where the source can seek, the text after the last line end, which is dropped, is not even
  // read: a body without a line end of any size costs no memory.
  const QuillBody body = *input_->body;
  input_->body.reset();
  const std::int64_t length =
      BytesUpToLastLineEnd(input_->buffer.source(), body.Start, body.length()).value_or(body.length());
  if (ReadQuillBody(input_->buffer, length, output)) return true;
  // A text cut short by a read error must not pass for the whole document.
  fail(document_, QuillFailure::ReadError, fileName_ + kReadError, input_->buffer);
  return false;
}

std::string ConvertQuillBody(std::string_view body, std::string_view lineEnd, QuillBodyScan scan) {
  std::string text;
  const TextConsumer append = [&text](std::string_view lines) { text += lines; };
  QuillBodyOutput output(nullptr, &append, lineEnd);
  // In blocks of the reader's size, so that lines run over block ends as they do from a file.
  for (std::size_t start = 0; start < body.size(); start += kInputBufferSize)
    output.decode(body.data() + start, std::min(kInputBufferSize, body.size() - start), scan);
  output.finish();
  return text;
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
