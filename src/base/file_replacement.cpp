#include "file_replacement.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#endif

namespace fs = std::filesystem;

namespace {

// Links are followed at most this far, as the kernel does.
constexpr int kMaxLinkHops = 40;
constexpr int kNameAttempts = 100;

fs::path folderOf(const fs::path& file) {
  const fs::path folder = file.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// A name nobody else uses beside `file`: random, so that two writers never meet.
fs::path temporaryName(const fs::path& file) {
  thread_local std::mt19937_64 generator = [] {
    std::random_device random;
    return std::mt19937_64((std::uint64_t{random()} << 32) ^ random());
  }();
  char name[40];
  std::snprintf(name, sizeof name, ".plaintex-%016llx.tmp", static_cast<unsigned long long>(generator()));
  return folderOf(file) / name;
}

// --- the names a signal handler removes ---

// A fixed table, so that the handler reads only memory that never moves; a slot is claimed with
// a compare-and-swap, written, and only then marked pending.
#ifndef _WIN32
constexpr int kPendingSlots = 64;
enum : int { kFree = 0, kClaimed = 1, kPending = 2 };
struct PendingName {
  std::atomic<int> state{kFree};
  char name[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);
PendingName pendingNames[kPendingSlots];

int claimPendingSlot(const fs::path& name) {
  const std::string& text = name.native();
  if (text.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kPendingSlots; ++i) {
    int expected = kFree;
    if (pendingNames[i].state.compare_exchange_strong(expected, kClaimed)) {
      std::memcpy(pendingNames[i].name, text.c_str(), text.size() + 1);
      pendingNames[i].state.store(kPending);
      return i;
    }
  }
  return -1;  // more at once than the table holds: that one is only removed by us
}

void releasePendingSlot(int& slot) {
  if (slot >= 0) pendingNames[slot].state.store(kFree);
  slot = -1;
}
#else
void releasePendingSlot(int& slot) { slot = -1; }
#endif

}  // namespace

void RemovePendingTemporaries() noexcept {
#ifndef _WIN32
  for (PendingName& pending : pendingNames)
    if (pending.state.load() == kPending) ::unlink(pending.name);
#endif
}

#ifndef _WIN32

namespace {

bool isStickyAndWorldWritable(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

// The file `path` finally stands for, or false when a link on the way must not be followed: the
// rule of fs.protected_symlinks, kept whether or not the kernel enforces it, because our rename
// does not pass through the kernel's check.
bool resolveLinks(fs::path& path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat link;
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
    const fs::path folder = folderOf(path);
    struct stat folderStatus;
    if (::stat(folder.c_str(), &folderStatus) != 0) return false;
    if (isStickyAndWorldWritable(folderStatus) && link.st_uid != ::geteuid() && link.st_uid != folderStatus.st_uid)
      return false;
    std::error_code error;
    const fs::path to = fs::read_symlink(path, error);
    if (error) return false;
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  return false;
}

// In a sticky folder only the file's owner, the folder's owner or a privileged user may rename
// over a file.
bool renameIsRefused(const fs::path& folder, const struct stat& file) {
  struct stat folderStatus;
  if (::stat(folder.c_str(), &folderStatus) != 0 || !(folderStatus.st_mode & S_ISVTX)) return false;
  const uid_t user = ::geteuid();
  return user != 0 && file.st_uid != user && folderStatus.st_uid != user;
}

// The new file takes over the owner (where we may set it) and the permissions of the old one.
void takeOverAttributes(int fd, const struct stat& old) {
  mode_t mode = old.st_mode & 07777;
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Not our file to give away: keep the group if we can, and our own ownership otherwise.
    if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) mode &= ~(S_ISUID | S_ISGID);
  }
  ::fchmod(fd, mode);
}

void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Devices and pipes cannot be synchronised, and need not be.
bool syncFile(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

}  // namespace

FileReplacement::FileReplacement(const fs::path& target, Temporary kind) : target_(target) {
  if (!resolveLinks(target_)) {
    fail(FileReplacementError::Create);
    return;
  }

  // Whatever the name leads to must open for writing as the user: this refuses a read-only file
  // and a FIFO without a reader (O_NONBLOCK: the open never waits), and changes nothing.
  int probe = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  struct stat old {};
  if (probe < 0 && errno != ENOENT) {
    fail(FileReplacementError::Create);
    return;
  }
  if (probe >= 0 && ::fstat(probe, &old) != 0) {
    ::close(probe);
    fail(FileReplacementError::Create);
    return;
  }
  const bool exists = probe >= 0;
  targetExisted_ = exists;
  const fs::path folder = folderOf(target_);

  auto writeInPlace = [&] {
    // Writing in place is the last resort: a failure from here on loses the old contents.
    inPlace_ = true;
    fd_ = probe;
    writePath_ = target_;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    if (S_ISREG(old.st_mode) && ::ftruncate(fd_, 0) != 0) fail(FileReplacementError::Create);
  };
  if (exists && (!S_ISREG(old.st_mode) || old.st_nlink > 1 || renameIsRefused(folder, old))) {
    writeInPlace();
    return;
  }

  int error = 0;
#ifdef O_TMPFILE
  if (kind == Temporary::Anonymous) {
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    anonymous_ = fd_ >= 0;
    // Only a file system without O_TMPFILE falls back to a named temporary.
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) error = errno;
  }
#endif
  for (int attempt = 0; fd_ < 0 && error == 0 && attempt < kNameAttempts; ++attempt) {
    const fs::path name = temporaryName(target_);
    slot_ = claimPendingSlot(name);
    // 0666 so that the user's umask gives a new file its usual permissions.
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      writePath_ = name;
    } else {
      releasePendingSlot(slot_);
      if (errno != EEXIST) error = errno;
    }
  }
  if (fd_ < 0) {
    // A folder that refuses new files by permission leaves only the file itself; every other
    // failure (no space, no inodes, a quota) must not touch the old file.
    if (exists && (error == EACCES || error == EPERM)) {
      writeInPlace();
      return;
    }
    if (probe >= 0) ::close(probe);
    fail(FileReplacementError::Create);
    return;
  }
  if (exists) takeOverAttributes(fd_, old);
  if (probe >= 0) ::close(probe);
}

bool FileReplacement::write(const char* data, std::size_t size) {
  if (error_ != FileReplacementError::None) return false;
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      fail(FileReplacementError::Write);
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool FileReplacement::commit() {
  if (error_ != FileReplacementError::None || committed_) return error_ == FileReplacementError::None;
  if (!syncContents() || !putInPlace()) return false;
  // A crash right after the save must not bring back the old file under the name.
  if (!inPlace_) syncFolder(folderOf(target_));
  return true;
}

bool FileReplacement::syncContents() {
  if (error_ != FileReplacementError::None) return false;
  if (!syncFile(fd_)) {
    fail(FileReplacementError::Write);
    return false;
  }
  return true;
}

// Gives the anonymous file a name: through /proc, or where that is not mounted by its descriptor
// (which needs a privilege).
bool FileReplacement::linkAt(const std::string& self, const fs::path& name) const {
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
         (errno == ENOENT && ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0);
}

bool FileReplacement::putInPlace() {
  if (error_ != FileReplacementError::None) return false;
  if (anonymous_) {
    // The complete file gets its name only now. Where the name is free it is linked under it
    // at once; otherwise under a temporary name for the moment until the rename.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (!targetExisted_ && linkAt(self, target_)) {
      ::close(std::exchange(fd_, -1));  // its contents are on the disk and under their name
      committed_ = true;
      return true;
    }
    for (int attempt = 0; writePath_.empty() && attempt < kNameAttempts; ++attempt) {
      const fs::path name = temporaryName(target_);
      slot_ = claimPendingSlot(name);
      if (linkAt(self, name)) {
        writePath_ = name;
        break;
      }
      releasePendingSlot(slot_);
      if (errno != EEXIST) break;
    }
    if (writePath_.empty()) {
      fail(FileReplacementError::Write);
      return false;
    }
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 || (!inPlace_ && ::rename(writePath_.c_str(), target_.c_str()) != 0)) {
    fail(FileReplacementError::Write);
    return false;
  }
  releasePendingSlot(slot_);
  committed_ = true;
  return true;
}

std::optional<FileIdentity> FileReplacement::identity() const {
  if (!identity_ && fd_ >= 0) {
    struct stat status;
    if (::fstat(fd_, &status) != 0) return std::nullopt;
    identity_ = FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  }
  return identity_;
}

void FileReplacement::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!inPlace_ && !writePath_.empty()) ::unlink(writePath_.c_str());
  releasePendingSlot(slot_);
}

#else  // _WIN32

namespace {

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

FileReplacement::FileReplacement(const fs::path& target, Temporary) : target_(resolveLinks(target)) {
  const DWORD attributes = GetFileAttributesW(target_.c_str());
  targetExists_ = attributes != INVALID_FILE_ATTRIBUTES;
  // A read-only file is one the user could not open for writing: refused, as POSIX refuses it.
  if (targetExists_ && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
    fail(FileReplacementError::Create);
    return;
  }
  bool replaceable = true;
  if (targetExists_) {
    HANDLE probe = CreateFileW(target_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      fail(FileReplacementError::Create);
      return;
    }
    BY_HANDLE_FILE_INFORMATION information;
    replaceable = GetFileType(probe) == FILE_TYPE_DISK &&
                  !(GetFileInformationByHandle(probe, &information) && information.nNumberOfLinks > 1);
    CloseHandle(probe);
  }
  DWORD error = 0;
  for (int attempt = 0; replaceable && attempt < kNameAttempts; ++attempt) {
    const fs::path name = temporaryName(target_);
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
    fail(FileReplacementError::Create);
    return;
  }
  // Writing in place is the last resort: a failure from here on loses the old contents.
  HANDLE handle = CreateFileW(target_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    fail(FileReplacementError::Create);
    return;
  }
  inPlace_ = true;
  handle_ = handle;
  writePath_ = target_;
  if (GetFileType(handle) == FILE_TYPE_DISK && !SetEndOfFile(handle)) fail(FileReplacementError::Create);
}

bool FileReplacement::write(const char* data, std::size_t size) {
  if (error_ != FileReplacementError::None) return false;
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!WriteFile(handle_, data, chunk, &written, nullptr) || written == 0) {
      fail(FileReplacementError::Write);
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
  if (!FlushFileBuffers(handle_) && GetFileType(handle_) == FILE_TYPE_DISK) {
    fail(FileReplacementError::Write);
    return false;
  }
  return true;
}

bool FileReplacement::putInPlace() {
  if (error_ != FileReplacementError::None) return false;
  const bool closed = CloseHandle(std::exchange(handle_, nullptr));
  // ReplaceFileW keeps the replaced file's attributes and access rights; it needs the file to
  // exist, and MoveFileExW serves the rest.
  const bool placed =
      inPlace_ ||
      (targetExists_ &&
       ReplaceFileW(target_.c_str(), writePath_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) ||
      MoveFileExW(writePath_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!closed || !placed) {
    fail(FileReplacementError::Write);
    return false;
  }
  committed_ = true;
  return true;
}

std::optional<FileIdentity> FileReplacement::identity() const {
  BY_HANDLE_FILE_INFORMATION information;
  if (!handle_ || !GetFileInformationByHandle(handle_, &information)) return std::nullopt;
  return FileIdentity{information.dwVolumeSerialNumber,
                      std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow};
}

void FileReplacement::discard() {
  if (handle_) CloseHandle(std::exchange(handle_, nullptr));
  if (!inPlace_ && !writePath_.empty()) DeleteFileW(writePath_.c_str());
  releasePendingSlot(slot_);
}

#endif

FileReplacement::~FileReplacement() {
  if (!committed_) discard();
}

void FileReplacement::fail(FileReplacementError error) {
  error_ = error;
  discard();
}

FileReplacementError ReplaceFileContents(const fs::path& target, std::string_view contents) {
  FileReplacement replacement(target);
  replacement.write(contents);
  replacement.commit();
  return replacement.error();
}

// --- many replacements at once ---

void FileReplacementBatch::add(std::unique_ptr<FileReplacement> replacement) {
  replacements_.push_back(std::move(replacement));
}

std::size_t FileReplacementBatch::capacity() {
  static const std::size_t files = [] {
#ifndef _WIN32
    // Half of what the process may open, leaving the rest to the files being read and to
    // anything else the program has open.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 2, 1, 8192);
#endif
    return std::size_t{256};
  }();
  return files;
}

namespace {

// Runs `sync` on every file, from a few threads.
void syncEach(const std::vector<FileReplacement*>& files, const std::function<bool(FileReplacement&)>& sync) {
  const std::size_t threads = std::min<std::size_t>(files.size(), 8);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < files.size();) sync(*files[i]);
  };
  std::vector<std::thread> pool;
  for (std::size_t i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (std::thread& thread : pool) thread.join();
}

}  // namespace

std::vector<std::unique_ptr<FileReplacement>> FileReplacementBatch::commit() {
  std::vector<std::unique_ptr<FileReplacement>> done = std::move(replacements_);
  replacements_.clear();
  std::vector<FileReplacement*> open;
  for (const std::unique_ptr<FileReplacement>& replacement : done)
    if (replacement->error() == FileReplacementError::None && !replacement->committed_) open.push_back(replacement.get());
  // First every file's contents on the disk ...
#ifdef __linux__
  // ... by one syncfs for each file system, which writes out all of its files together (several
  // times faster than an fsync of each, even from several threads); where it reports a failure,
  // the files of that file system are synchronised one by one, to learn which.
  std::set<std::uint64_t> devices, failedDevices;
  for (FileReplacement* file : open) {
    const std::optional<FileIdentity> identity = file->identity();
    if (identity && devices.insert(identity->device).second && ::syncfs(file->fd_) != 0)
      failedDevices.insert(identity->device);
  }
  std::vector<FileReplacement*> unsynced;
  for (FileReplacement* file : open) {
    const std::optional<FileIdentity> identity = file->identity();
    if (!identity || failedDevices.count(identity->device) > 0) unsynced.push_back(file);
  }
  syncEach(unsynced, [](FileReplacement& file) { return file.syncContents(); });
#else
  // ... by an fsync of each from a few threads at once: the file system writes them together.
  syncEach(open, [](FileReplacement& file) { return file.syncContents(); });
#endif
  // ... then the names, and each folder once.
  std::set<fs::path> folders;
  for (FileReplacement* file : open)
    if (file->putInPlace() && !file->inPlace_) folders.insert(folderOf(file->target_));
#ifndef _WIN32
  for (const fs::path& folder : folders) syncFolder(folder);
#endif
  return done;
}
