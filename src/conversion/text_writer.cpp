#include "text_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <utility>

#include "file_name.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

const std::string kCannotCreateFile = "Cannot create file ";
const std::string kCannotWriteFile = "Cannot write file ";
const std::string kStandardOutput = "standard output";
const std::string kTextExtension = ".txt";

constexpr std::size_t kOutputBufferSize = 128 * 1024;

// --- names ---

// Byte offsets at which the characters of a UTF-8 name begin. A byte that does not start a
// well-formed sequence counts as a character of its own, so any name has a length.
std::vector<std::size_t> characterStarts(std::string_view name) {
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < name.size()) {
    starts.push_back(i);
    const auto lead = static_cast<unsigned char>(name[i]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::size_t next = i + 1;
    while (next < i + length && next < name.size() &&
           (static_cast<unsigned char>(name[next]) & 0xC0) == 0x80)
      ++next;
    i = next == i + length ? next : i + 1;
  }
  return starts;
}

// --- operating system files ---

#ifdef _WIN32
using NativeHandle = HANDLE;
const NativeHandle kNoHandle = INVALID_HANDLE_VALUE;
#else
using NativeHandle = int;
constexpr NativeHandle kNoHandle = -1;
#endif

// An open file for writing. Closes it when it goes, unless it was only borrowed (standard output).
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(NativeHandle handle, bool owned) : handle_(handle), owned_(owned) {}
  OutputFile(OutputFile&& other) noexcept
      : handle_(std::exchange(other.handle_, kNoHandle)), owned_(other.owned_) {}
  OutputFile& operator=(OutputFile&& other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(owned_, other.owned_);
    return *this;
  }
  ~OutputFile() { close(); }

  bool isOpen() const { return handle_ != kNoHandle; }
  bool writeAll(const char* data, std::size_t size);
  bool sync();
  // False when the close itself reports a failure (some file systems report a full disk only
  // then).
  bool close();
#ifndef _WIN32
  int fd() const { return handle_; }
#else
  HANDLE handle() const { return handle_; }
#endif

 private:
  NativeHandle handle_ = kNoHandle;
  bool owned_ = true;
};

// What is found under a name that is about to be written.
struct Target {
  bool exists = false;
  bool isDirectory = false;
  bool isRegular = false;
  bool hasOtherLinks = false;
};

#ifdef _WIN32

bool OutputFile::writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(handle_, data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

bool OutputFile::sync() { return FlushFileBuffers(handle_) || GetFileType(handle_) != FILE_TYPE_DISK; }

bool OutputFile::close() {
  if (handle_ == kNoHandle) return true;
  const bool ok = !owned_ || CloseHandle(handle_);
  handle_ = kNoHandle;
  return ok;
}

Target inspect(const fs::path& path) {
  Target target;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return target;
  target.exists = true;
  target.isDirectory = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (target.isDirectory) return target;
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    target.isRegular = true;  // cannot tell; the write itself will find out
    return target;
  }
  BY_HANDLE_FILE_INFORMATION information;
  target.isRegular = GetFileType(handle) == FILE_TYPE_DISK;
  target.hasOtherLinks = GetFileInformationByHandle(handle, &information) && information.nNumberOfLinks > 1;
  CloseHandle(handle);
  return target;
}

OutputFile openInPlace(const fs::path& path, const Target& target) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  OutputFile file(handle, true);
  if (target.isRegular && !SetEndOfFile(handle)) return {};
  return file;
}

OutputFile createExclusive(const fs::path& path) {
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  return OutputFile(handle, true);
}

bool alreadyExists() { return GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS; }

void takeOverAttributes(OutputFile&, const fs::path&) {}  // ReplaceFileW keeps them

bool putInPlace(const fs::path& temporary, const fs::path& path, const Target& target) {
  // ReplaceFileW keeps the replaced file's attributes and access rights; it needs the file to
  // exist, and MoveFileExW serves the rest.
  if (target.exists &&
      ReplaceFileW(path.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    return true;
  return MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

void removeFile(const fs::path& path) { DeleteFileW(path.c_str()); }

OutputFile standardOutput() { return OutputFile(GetStdHandle(STD_OUTPUT_HANDLE), false); }

#else

bool OutputFile::writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(handle_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool OutputFile::sync() {
  // Devices and pipes cannot be synchronised, and need not be.
  return fsync(handle_) == 0 || errno == EINVAL || errno == EROFS;
}

bool OutputFile::close() {
  if (handle_ == kNoHandle) return true;
  const bool ok = !owned_ || ::close(handle_) == 0;
  handle_ = kNoHandle;
  return ok;
}

Target inspect(const fs::path& path) {
  Target target;
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return target;
  target.exists = true;
  target.isDirectory = S_ISDIR(status.st_mode);
  target.isRegular = S_ISREG(status.st_mode);
  target.hasOtherLinks = status.st_nlink > 1;
  return target;
}

OutputFile openInPlace(const fs::path& path, const Target& target) {
  // Without O_NONBLOCK a FIFO nobody reads would hang the open; a regular file is truncated.
  const int flags = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | (target.isRegular || !target.exists ? O_TRUNC : O_NONBLOCK);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return {};
  if (flags & O_NONBLOCK) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return OutputFile(fd, true);
}

OutputFile createExclusive(const fs::path& path) {
  // 0666 so that the user's umask gives a new file its usual permissions.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return {};
  return OutputFile(fd, true);
}

bool alreadyExists() { return errno == EEXIST; }

// A replaced file keeps its owner (where we may set it) and its permissions.
void takeOverAttributes(OutputFile& file, const fs::path& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return;
  if (fchown(file.fd(), status.st_uid, status.st_gid) != 0) {
    // Not our file to give away: keep the group if we can, and our own ownership otherwise.
    if (fchown(file.fd(), static_cast<uid_t>(-1), status.st_gid) != 0) status.st_mode &= ~(S_ISUID | S_ISGID);
  }
  fchmod(file.fd(), status.st_mode & 07777);
}

bool putInPlace(const fs::path& temporary, const fs::path& path, const Target&) {
  return ::rename(temporary.c_str(), path.c_str()) == 0;
}

void removeFile(const fs::path& path) { ::unlink(path.c_str()); }

OutputFile standardOutput() { return OutputFile(STDOUT_FILENO, false); }

#endif

// The file a name finally stands for: a symbolic link is followed, so that the file it points
// to is replaced and the link stays.
fs::path followLinks(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) break;
    const fs::path link = fs::read_symlink(path, error);
    if (error) break;
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return path;
}

// A new, empty file beside `path`, for the text to be written into before it takes the place
// of `path`.
struct TemporaryFile {
  fs::path path;
  OutputFile file;
  ~TemporaryFile() {
    file.close();
    if (!path.empty()) removeFile(path);
  }
  // The temporary file is now the target; nothing is left to remove.
  void release() { path.clear(); }
};

bool createTemporary(const fs::path& beside, TemporaryFile& temporary) {
  std::random_device random;
  std::mt19937_64 generator((std::uint64_t{random()} << 32) ^ random());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".plaintex-%016llx.tmp", static_cast<unsigned long long>(generator()));
    const fs::path candidate = beside.parent_path() / name;
    OutputFile file = createExclusive(candidate);
    if (file.isOpen()) {
      temporary.path = candidate;
      temporary.file = std::move(file);
      return true;
    }
    if (!alreadyExists()) return false;
  }
  return false;
}

// Lines into a file through a buffer, each followed by CR LF; one system call per buffer, not
// per line.
class TextOutput {
 public:
  TextOutput(OutputFile& file, std::string errorMessage)
      : file_(file), errorMessage_(std::move(errorMessage)), buffer_(std::make_unique<char[]>(kOutputBufferSize)) {}

  void line(std::string_view text) {
    if (used_ + text.size() + 2 > kOutputBufferSize) {
      flush();
      if (text.size() + 2 > kOutputBufferSize) {
        write(text.data(), text.size());  // too long for the buffer: only its CR LF goes there
        text = {};
      }
    }
    if (!text.empty()) std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
    buffer_[used_++] = '\r';
    buffer_[used_++] = '\n';
  }

  void flush() {
    write(buffer_.get(), used_);
    used_ = 0;
  }

  [[noreturn]] void fail() const { throw ETextFileError(errorMessage_); }

 private:
  void write(const char* data, std::size_t size) {
    if (size > 0 && !file_.writeAll(data, size)) fail();
  }
  OutputFile& file_;
  std::string errorMessage_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

void writeLines(TextOutput& output, const LineProducer& produce) {
  produce([&output](std::string_view line) { output.line(line); });
  output.flush();
}

}  // namespace

std::string MakeTextFileName(std::string_view name, std::string_view delimiters) {
  std::string result(name);
  // A name too short to carry "_ext" has no QL extension to turn into a real one.
  const std::vector<std::size_t> starts = characterStarts(name);
  if (starts.size() >= 4) {
    const std::size_t underscore = starts[starts.size() - 4];
    // Only when the three characters after it stay within the last name component: an
    // underscore that ends a folder's name is no extension mark.
    if (result[underscore] == '_' && result.find_first_of(delimiters, underscore + 1) == std::string::npos)
      result[underscore] = '.';
  }
  const std::size_t last = result.find_last_of(delimiters);
  if (last != std::string::npos && result[last] == '.') result.erase(last);
  return result + kTextExtension;
}

void WriteTextFile(const std::string& FileName, const LineProducer& produce) {
  const std::string cannotCreate = kCannotCreateFile + FileName;
  fs::path path;
  try {
    path = followLinks(pathFromUtf8(FileName));
  } catch (const std::exception&) {
    throw ETextFileError(cannotCreate);  // a name that cannot be a file name here
  }
  const Target target = inspect(path);
  if (target.isDirectory) throw ETextFileError(cannotCreate);

  // Another name of the same file, or a device, must see the new text: write those in place.
  TemporaryFile temporary;
  const bool replace = !(target.exists && (!target.isRegular || target.hasOtherLinks)) && createTemporary(path, temporary);
  if (!replace) {
    OutputFile file = openInPlace(path, target);
    if (!file.isOpen()) throw ETextFileError(cannotCreate);
    TextOutput output(file, kCannotWriteFile + FileName);
    writeLines(output, produce);
    if (!file.close()) output.fail();
    return;
  }

  if (target.exists) takeOverAttributes(temporary.file, path);
  TextOutput output(temporary.file, kCannotWriteFile + FileName);
  writeLines(output, produce);
  if (!temporary.file.sync() || !temporary.file.close() || !putInPlace(temporary.path, path, target)) output.fail();
  temporary.release();
}

void WriteTextFile(const std::string& FileName, const std::vector<std::string>& Lines) {
  WriteTextFile(FileName, [&Lines](const LineSink& sink) {
    for (const std::string& line : Lines) sink(line);
  });
}

void WriteStandardOutput(const LineProducer& produce) {
  OutputFile file = standardOutput();
  TextOutput output(file, kCannotWriteFile + kStandardOutput);
  writeLines(output, produce);
}
