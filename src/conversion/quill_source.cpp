#include "quill_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file_name.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

std::ptrdiff_t ByteSource::readAt(std::int64_t, char*, std::size_t) { return -1; }

std::int64_t ByteSource::size() { return -1; }

namespace {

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
  bool readsAtFromThreads() const override;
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

// A failed read at an offset leaves its reason in errno, as on every platform, for the callers
// that read on threads of their own: Windows' reason as the C library's nearest, an I/O error
// where there is none.
int errnoOf(DWORD code) {
  const std::error_code error = systemError(code);
  if (error.category() == std::generic_category()) return error.value();
  switch (code) {
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    default:
      return EIO;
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
  // (An offset of -2 would read at the handle's own position.)
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  // A read at an offset moves the position of a handle opened for synchronous reads: put it back.
  const HANDLE handle = static_cast<HANDLE>(handle_);
  LARGE_INTEGER position{}, zero{};
  if (!SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) {
    errno = errnoOf(GetLastError());
    return -1;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD failure = ReadFile(handle, buffer, wanted, &got, &at) ? ERROR_SUCCESS : GetLastError();
  if (failure == ERROR_HANDLE_EOF) failure = ERROR_SUCCESS;
  if (!SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && failure == ERROR_SUCCESS) failure = GetLastError();
  if (failure != ERROR_SUCCESS) {
    errno = errnoOf(failure);
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

// A positional read on Windows moves the handle's one file position: one thread at a time.
bool QuillFile::readsAtFromThreads() const { return false; }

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

// pread keeps no position of its own.
bool QuillFile::readsAtFromThreads() const { return owned_; }

std::int64_t QuillFile::size() {
  if (!owned_) return -1;
  struct stat status;
  return fstat(fd_, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : -1;
}

#endif

}  // namespace

std::unique_ptr<ByteSource> StandardInputSource() { return QuillFile::standardInput(); }

std::unique_ptr<ByteSource> OpenQuillFile(const std::string& fileName, std::error_code& error) {
  return QuillFile::open(fileName, error);
}

std::ptrdiff_t MemorySource::read(char* buffer, std::size_t size) {
  const std::size_t count = std::min(size, bytes_.size() - position_);
  if (count > 0) std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += count;
  return static_cast<std::ptrdiff_t>(count);
}

std::ptrdiff_t MemorySource::readAt(std::int64_t offset, char* buffer, std::size_t size) {
  if (offset < 0) return -1;
  if (static_cast<std::uint64_t>(offset) >= bytes_.size()) return 0;
  const std::size_t count = std::min(size, bytes_.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer, bytes_.data() + offset, count);
  return static_cast<std::ptrdiff_t>(count);
}

QuillInput::QuillInput(ByteSource& source)
    : source_(source), buffer_(std::make_unique<char[]>(kBufferSize)) {}

bool QuillInput::refill() {
  if (ended_ || failed_) return false;
  const std::ptrdiff_t got = source_.read(buffer_.get(), kBufferSize);
  if (got <= 0) {
    // Both are final: the source is not asked again after its end or a failure.
    (got == 0 ? ended_ : failed_) = true;
    return false;
  }
  next_ = buffer_.get();
  end_ = next_ + got;
  taken_ += got;
  return true;
}

std::string_view QuillInput::getBlock(std::size_t max) {
  if (next_ == end_ && !refill()) return {};
  const std::size_t size = std::min<std::size_t>(max, end_ - next_);
  const std::string_view block(next_, size);
  next_ += size;
  return block;
}

