#include "file_replacement.h"
#include "file_replacement_parts.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <system_error>
#include <utility>

// A file replacement on Windows: by the file's name, as Windows has no folder descriptors, put
// in place by ReplaceFileW or MoveFileExW.

namespace fs = std::filesystem;
using namespace file_replacement_parts;

// No record of pending temporaries is kept here, so there is nothing to remove.
void RemovePendingTemporaries() noexcept {}

namespace {

// The system's reason for the call that just failed.
std::error_code lastError() { return std::error_code(static_cast<int>(GetLastError()), std::system_category()); }

fs::path resolveLinks(fs::path path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) break;
    const fs::path link = fs::read_symlink(path, error);
    if (error) break;
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  return path;
}

}  // namespace

FileReplacement::FileReplacement(const fs::path& target, Temporary kind, ExistingFile existing)
    : target_(resolveLinks(target)), keep_(existing == ExistingFile::Keep) {
  const DWORD attributes = GetFileAttributesW(target_.c_str());
  targetExists_ = attributes != INVALID_FILE_ATTRIBUTES;
  if (targetExists_ && keep_) {
    fail(FileReplacementError::Exists);
    return;
  }
  // A read-only file is one the user could not open for writing: refused, as POSIX refuses it.
  if (targetExists_ && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    fail(FileReplacementError::Create, std::make_error_code(attributes & FILE_ATTRIBUTE_DIRECTORY
                                                                ? std::errc::is_a_directory
                                                                : std::errc::permission_denied));
    return;
  }
  bool replaceable = true;
  if (targetExists_) {
    HANDLE probe = CreateFileW(target_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      fail(FileReplacementError::Create, lastError());
      return;
    }
    // Only a file on a disk is written: a device or a pipe under the name is refused.
    if (GetFileType(probe) != FILE_TYPE_DISK) {
      CloseHandle(probe);
      fail(FileReplacementError::Create, NotARegularFile());
      return;
    }
    BY_HANDLE_FILE_INFORMATION information;
    replaceable = !(GetFileInformationByHandle(probe, &information) && information.nNumberOfLinks > 1);
    CloseHandle(probe);
  }
  DWORD error = 0;
  for (int attempt = 0; replaceable && attempt < kNameAttempts; ++attempt) {
    const fs::path name = folderOf(target_) / temporaryLeaf();
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = handle;
      writePath_ = name;
      return;
    }
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  // A folder that refuses new files by permission leaves only the file itself; every other
  // failure must not touch the old file.
  if (replaceable && !(targetExists_ && error == ERROR_ACCESS_DENIED)) {
    fail(FileReplacementError::Create, std::error_code(static_cast<int>(error), std::system_category()));
    return;
  }
  // In place: the target is held now and written only at the commit; the new contents wait in
  // the user's temporary folder until the target has room for all of them.
  HANDLE handle = CreateFileW(target_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    fail(FileReplacementError::Create, lastError());
    return;
  }
  inPlace_ = true;
  targetHandle_ = handle;
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) {
    fail(FileReplacementError::Create, lastError());
    return;
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const fs::path name = fs::path(folder) / temporaryLeaf();
    // An anonymous one goes with its handle; a named one (for a writer that opens it by name) is
    // removed at the end.
    const DWORD flags = FILE_ATTRIBUTE_TEMPORARY | (kind == Temporary::Anonymous ? FILE_FLAG_DELETE_ON_CLOSE : 0);
    HANDLE temporary = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW, flags,
                                   nullptr);
    if (temporary != INVALID_HANDLE_VALUE) {
      handle_ = temporary;
      writePath_ = name;
      return;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  fail(FileReplacementError::Create, lastError());
}

// In place: the whole new length reserved in the target first, so that a full disk refuses it
// before a byte of the old contents is overwritten; then the copy, the cut and the flush.
bool FileReplacement::copyIntoTarget() {
  LARGE_INTEGER size{}, old{};
  if (!GetFileSizeEx(handle_, &size) || !GetFileSizeEx(targetHandle_, &old)) {
    fail(FileReplacementError::Write, lastError());
    return false;
  }
  if (size.QuadPart > old.QuadPart) {
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize = size;
    LARGE_INTEGER end = size;
    const bool reserved =
        SetFileInformationByHandle(targetHandle_, FileAllocationInfo, &allocation, sizeof allocation) ||
        // Where the allocation cannot be set, a longer file is given its clusters all the same.
        (SetFilePointerEx(targetHandle_, end, nullptr, FILE_BEGIN) && SetEndOfFile(targetHandle_));
    if (!reserved) {
      SetFilePointerEx(targetHandle_, old, nullptr, FILE_BEGIN);
      SetEndOfFile(targetHandle_);  // what the attempt added goes again
      fail(FileReplacementError::Create, lastError());
      return false;
    }
  }
  const LARGE_INTEGER start{};
  if (!SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) ||
      !SetFilePointerEx(targetHandle_, start, nullptr, FILE_BEGIN)) {
    fail(FileReplacementError::Write, lastError());
    return false;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  for (long long left = size.QuadPart; left > 0;) {
    DWORD got = 0, put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<long long>(left, static_cast<long long>(buffer.size())));
    if (!ReadFile(handle_, buffer.data(), chunk, &got, nullptr) || got == 0 ||
        !WriteFile(targetHandle_, buffer.data(), got, &put, nullptr) || put != got) {
      fail(FileReplacementError::Write, lastError());
      return false;
    }
    left -= got;
  }
  if (!SetEndOfFile(targetHandle_) || !FlushFileBuffers(targetHandle_)) {
    fail(FileReplacementError::Write, lastError());
    return false;
  }
  identity();
  CloseHandle(std::exchange(targetHandle_, nullptr));
  CloseHandle(std::exchange(handle_, nullptr));
  DeleteFileW(writePath_.c_str());  // a named temporary; the anonymous one went with its handle
  committed_ = true;
  return true;
}

bool FileReplacement::write(const char* data, std::size_t size) {
  if (error_ != FileReplacementError::None) return false;
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(handle_, data, chunk, &written, nullptr) || written == 0) {
      fail(FileReplacementError::Write, lastError());
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool FileReplacement::commit() {
  if (error_ != FileReplacementError::None || committed_) return error_ == FileReplacementError::None;
  return syncContents() && putInPlace();
}

bool FileReplacement::syncContents() {
  if (error_ != FileReplacementError::None) return false;
  // In place, the target is flushed once the contents are copied into it.
  if (!inPlace_ && !FlushFileBuffers(handle_)) {
    fail(FileReplacementError::Write, lastError());
    return false;
  }
  return true;
}

bool FileReplacement::putInPlace() {
  if (error_ != FileReplacementError::None) return false;
  if (inPlace_) return copyIntoTarget();
  const bool closed = CloseHandle(std::exchange(handle_, nullptr));
  if (keep_) {
    // Without MOVEFILE_REPLACE_EXISTING a file that appeared under the name meanwhile is kept.
    if (closed && MoveFileExW(writePath_.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH)) {
      committed_ = true;
      return true;
    }
    const DWORD error = GetLastError();
    const bool exists = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    fail(exists ? FileReplacementError::Exists : FileReplacementError::Write,
         exists ? std::error_code() : std::error_code(static_cast<int>(error), std::system_category()));
    return false;
  }
  // ReplaceFileW keeps the replaced file's attributes and access rights; it needs the file to
  // exist, and MoveFileExW serves the rest.
  const bool placed =
      (targetExists_ &&
       ReplaceFileW(target_.c_str(), writePath_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) ||
      MoveFileExW(writePath_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!closed || !placed) {
    fail(FileReplacementError::Write, lastError());
    return false;
  }
  committed_ = true;
  return true;
}

std::optional<FileIdentity> FileReplacement::identity() const {
  const HANDLE handle = inPlace_ ? targetHandle_ : handle_;
  BY_HANDLE_FILE_INFORMATION information;
  if (!identity_ && handle && GetFileInformationByHandle(handle, &information))
    identity_ = FileIdentity{information.dwVolumeSerialNumber,
                             std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
  return identity_;
}

void FileReplacement::discard() {
  if (handle_) CloseHandle(std::exchange(handle_, nullptr));
  if (targetHandle_) CloseHandle(std::exchange(targetHandle_, nullptr));
  if (!writePath_.empty()) DeleteFileW(writePath_.c_str());
}


FileReplacement::~FileReplacement() {
  if (!committed_) discard();
}

// --- many replacements at once ---

std::size_t RoomForReplacements(std::size_t reserved) {
  // Windows gives a process handles by the ten thousand: a batch the size most systems allow.
  (void)reserved;
  return 256;
}

void FileReplacementBatch::commitTogether(const std::vector<FileReplacement*>& open) {
  // First every file's contents on the disk, by an fsync of each from a few threads at once (the
  // file system writes them together), then the names.
  syncEach(open, [](FileReplacement& file) { return file.syncContents(); });
  for (FileReplacement* file : open) file->putInPlace();
}
