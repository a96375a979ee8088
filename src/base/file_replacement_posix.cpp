#include "file_replacement.h"
#include "file_replacement_parts.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <utility>

// A file replacement on POSIX systems: everything relative to the folder's descriptor, an
// anonymous temporary where Linux has O_TMPFILE.

namespace fs = std::filesystem;
using namespace file_replacement_parts;

// --- the names a signal handler removes ---

// Blocks of slots, each a folder's descriptor and a name in it. A block is never freed, so that
// the handler reads only memory that stays; more blocks are chained on when every slot is taken,
// so there is a slot for every temporary a process has open. A slot is claimed with a
// compare-and-swap, written, and only then marked pending.
enum : int { kFree = 0, kClaimed = 1, kPending = 2 };
struct PendingTemporaryName {
  std::atomic<int> state{kFree};
  int folder = -1;
  char name[kTemporaryNameSize] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

namespace {

struct PendingBlock {
  PendingTemporaryName names[256];
  std::atomic<PendingBlock*> next{nullptr};
};
static_assert(std::atomic<PendingBlock*>::is_always_lock_free);
PendingBlock firstPendingBlock;

PendingTemporaryName* claimPendingName(int folder, const std::string& name) {
  for (PendingBlock* block = &firstPendingBlock;;) {
    for (PendingTemporaryName& slot : block->names) {
      int expected = kFree;
      if (slot.state.compare_exchange_strong(expected, kClaimed)) {
        slot.folder = folder;
        std::memcpy(slot.name, name.c_str(), std::min(name.size() + 1, sizeof slot.name));
        slot.state.store(kPending);
        return &slot;
      }
    }
    PendingBlock* next = block->next.load();
    if (!next) {
      auto* fresh = new PendingBlock;
      // Another thread may have chained one on meanwhile: then that one is used.
      if (block->next.compare_exchange_strong(next, fresh))
        next = fresh;
      else
        delete fresh;
    }
    block = next;
  }
}

void releasePendingName(PendingTemporaryName*& slot) {
  if (slot) slot->state.store(kFree);
  slot = nullptr;
}

}  // namespace

void RemovePendingTemporaries() noexcept {
  for (PendingBlock* block = &firstPendingBlock; block; block = block->next.load())
    for (PendingTemporaryName& slot : block->names)
      if (slot.state.load() == kPending) ::unlinkat(slot.folder, slot.name, 0);
}

// --- one replacement ---

namespace {

// The system's reason for the call that just failed.
std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

std::error_code because(std::errc reason) { return std::make_error_code(reason); }

bool isStickyAndWorldWritable(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

// Whether a file in a sticky, world-writable folder may be someone else's trap: it belongs
// neither to the user nor to the folder's owner. The rule of fs.protected_symlinks for a link,
// and of protected_regular and protected_fifos for a file, kept whether or not the kernel
// enforces them, because neither our rename nor an open without O_CREAT passes their checks.
bool isPlanted(const struct stat& folder, const struct stat& file) {
  return isStickyAndWorldWritable(folder) && file.st_uid != ::geteuid() && file.st_uid != folder.st_uid;
}

// The file `path` finally stands for, or false when a link on the way must not be followed.
bool resolveLinks(fs::path& path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat link;
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
    const fs::path folder = folderOf(path);
    struct stat folderStatus;
    if (::stat(folder.c_str(), &folderStatus) != 0) return false;
    if (isPlanted(folderStatus, link)) {
      errno = EACCES;  // as the kernel refuses such a link to an open
      return false;
    }
    std::error_code error;
    const fs::path to = fs::read_symlink(path, error);
    if (error) {
      errno = error.value();
      return false;
    }
    path = to.is_absolute() ? to : path.parent_path() / to;
  }
  errno = ELOOP;
  return false;
}

// In a sticky folder only the file's owner, the folder's owner or a privileged user may rename
// over a file.
bool renameIsRefused(const struct stat& folder, const struct stat& file) {
  const uid_t user = ::geteuid();
  return (folder.st_mode & S_ISVTX) && user != 0 && file.st_uid != user && folder.st_uid != user;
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

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A folder's descriptor for the *at calls, and for its fsync where it may be read.
int openFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  if (fd < 0 && errno == EACCES) return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  return fd;
}

void syncFolder(int folder) {
  if (folder >= 0) ::fsync(folder);
}

bool syncFile(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

// The user's folder for temporary files.
fs::path temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? fs::path(folder) : fs::path("/tmp");
}

bool anonymousUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Renames without replacing: false with errno EEXIST when the name is taken. A file system
// without RENAME_NOREPLACE gets a link, which fails on a taken name just as well.
bool renameNoReplace(int folder, const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
#endif
  if (::linkat(folder, from, folder, to, 0) != 0) return false;
  ::unlinkat(folder, from, 0);
  return true;
}

}  // namespace

FileReplacement::FileReplacement(const fs::path& target, Temporary kind, ExistingFile existing)
    : target_(target), keep_(existing == ExistingFile::Keep) {
  struct stat status;
  if (keep_ && ::lstat(target_.c_str(), &status) == 0) {
    fail(FileReplacementError::Exists);
    return;
  }
  if (!resolveLinks(target_)) {
    fail(FileReplacementError::Create, lastError());
    return;
  }
  if (target_.filename().empty()) {
    fail(FileReplacementError::Create, because(std::errc::is_a_directory));
    return;
  }
  name_ = target_.filename();
  folderFd_ = openFolder(folderOf(target_));
  struct stat folder {};
  if (folderFd_ < 0 || ::fstat(folderFd_, &folder) != 0) {
    fail(FileReplacementError::Create, lastError());
    return;
  }
  // Only a regular file is written: a device or a FIFO is not even opened, since an open alone
  // may act (a tape rewinds, a FIFO's reader wakes).
  const bool exists = ::fstatat(folderFd_, name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !S_ISREG(status.st_mode)) {
    fail(FileReplacementError::Create,
         S_ISDIR(status.st_mode) ? because(std::errc::is_a_directory) : NotARegularFile());
    return;
  }
  // Whatever the name leads to must open for writing as the user: this refuses a read-only file,
  // and changes nothing. Checked again on what was opened, which may have been swapped meanwhile.
  int probe = exists ? ::openat(folderFd_, name_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW) : -1;
  struct stat old {};
  if (exists && (probe < 0 || ::fstat(probe, &old) != 0 || !S_ISREG(old.st_mode) || isPlanted(folder, old))) {
    const std::error_code reason = probe < 0 ? lastError()
                                   : S_ISREG(old.st_mode) && isPlanted(folder, old) ? because(std::errc::permission_denied)
                                                                                    : NotARegularFile();
    closeFd(probe);
    fail(FileReplacementError::Create, reason);
    return;
  }
  targetExisted_ = exists;

  if (exists && (old.st_nlink > 1 || renameIsRefused(folder, old))) {
    targetFd_ = probe;
    inPlace_ = true;
    if (!openTemporaryElsewhere(kind)) fail(FileReplacementError::Create, lastError());
    return;
  }
  int error = 0;
  if (!openTemporaryBeside(kind, error)) {
    // A folder that refuses new files by permission leaves only the file itself; every other
    // failure (no space, no inodes, a quota) must not touch the old file.
    if (exists && (error == EACCES || error == EPERM)) {
      targetFd_ = probe;
      inPlace_ = true;
      if (!openTemporaryElsewhere(kind)) fail(FileReplacementError::Create, lastError());
      return;
    }
    closeFd(probe);
    fail(FileReplacementError::Create, std::error_code(error, std::generic_category()));
    return;
  }
  if (exists) takeOverAttributes(fd_, old);
  closeFd(probe);
}

// Opens a new file in `folder` under a temporary name, recorded for the signal handler from
// before it exists until it is gone; false with errno set when that failed.
bool FileReplacement::nameTemporary(int folder, Temporary) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = temporaryLeaf();
    pending_ = claimPendingName(folder, name);
    // 0666 so that the user's umask gives a new file its usual permissions.
    fd_ = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temporary_ = name;
      temporaryFd_ = folder;
      return true;
    }
    const int error = errno;
    releasePendingName(pending_);
    errno = error;
    if (error != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

bool FileReplacement::openTemporaryBeside(Temporary kind, int& error) {
#ifdef O_TMPFILE
  if (kind == Temporary::Anonymous) {
    fd_ = ::openat(folderFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    anonymous_ = fd_ >= 0;
    if (anonymous_) return true;
    // Only a file system without O_TMPFILE falls back to a named temporary.
    if (!anonymousUnsupported(errno)) {
      error = errno;
      return false;
    }
  }
#endif
  if (!nameTemporary(folderFd_, kind)) {
    error = errno;
    return false;
  }
  writePath_ = folderOf(target_) / temporary_;
  return true;
}

// In place, the new contents wait in the user's temporary folder until the target has room for
// them; a named one (for a writer that opens it by name) is private to the user there.
bool FileReplacement::openTemporaryElsewhere(Temporary kind) {
  ::fcntl(targetFd_, F_SETFL, ::fcntl(targetFd_, F_GETFL) & ~O_NONBLOCK);
  const fs::path folder = temporaryFolder();
  const int folderFd = openFolder(folder);
  if (folderFd < 0) return false;
#ifdef O_TMPFILE
  if (kind == Temporary::Anonymous) {
    fd_ = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0 || !anonymousUnsupported(errno)) {
      const int error = errno;
      ::close(folderFd);
      errno = error;
      return fd_ >= 0;
    }
  }
#endif
  const mode_t mask = ::umask(077);  // not for other users to read in a shared folder
  const bool named = nameTemporary(folderFd, kind);
  ::umask(mask);
  if (!named) {
    const int error = errno;
    ::close(folderFd);
    errno = error;
    return false;
  }
  if (kind == Temporary::Anonymous) {
    // Written through our descriptor alone: its name can go at once.
    ::unlinkat(folderFd, temporary_.c_str(), 0);
    temporary_.clear();
    releasePendingName(pending_);
    temporaryFd_ = -1;
    ::close(folderFd);
  } else {
    writePath_ = folder / temporary_;
  }
  return true;
}

bool FileReplacement::write(const char* data, std::size_t size) {
  if (error_ != FileReplacementError::None) return false;
  while (size > 0) {
    const ssize_t written = ::write(fd_, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      fail(FileReplacementError::Write, written == 0 ? because(std::errc::no_space_on_device) : lastError());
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
  if (!inPlace_) syncFolder(folderFd_);
  closeFolders();
  return true;
}

bool FileReplacement::syncContents() {
  if (error_ != FileReplacementError::None) return false;
  // In place, the target is synchronised once the contents are copied into it.
  if (!inPlace_ && !syncFile(fd_)) {
    fail(FileReplacementError::Write, lastError());
    return false;
  }
  return true;
}

// Gives the anonymous file a name in the target's folder: through /proc, or where that is not
// mounted by its descriptor (which needs a privilege).
bool FileReplacement::linkAt(const std::string& name) const {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  return ::linkat(AT_FDCWD, self.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
         (errno == ENOENT && ::linkat(fd_, "", folderFd_, name.c_str(), AT_EMPTY_PATH) == 0);
}

// The named temporary takes the target's name: over an existing file, or under Keep only where
// the name is still free.
bool FileReplacement::rename() {
  if (keep_) {
    if (renameNoReplace(folderFd_, temporary_.c_str(), name_.c_str())) return true;
    fail(errno == EEXIST ? FileReplacementError::Exists : FileReplacementError::Write,
         errno == EEXIST ? std::error_code() : lastError());
    return false;
  }
  if (::renameat(folderFd_, temporary_.c_str(), folderFd_, name_.c_str()) == 0) return true;
  fail(FileReplacementError::Write, lastError());
  return false;
}

// In place: the whole new length reserved in the target first, so that a full disk refuses it
// before a byte of the old contents is overwritten; then the copy, the cut and the fsync.
bool FileReplacement::copyIntoTarget() {
  struct stat contents, old;
  if (::fstat(fd_, &contents) != 0 || ::fstat(targetFd_, &old) != 0) {
    fail(FileReplacementError::Write, lastError());
    return false;
  }
  const off_t size = contents.st_size;
  const int reserved = size > 0 ? ::posix_fallocate(targetFd_, 0, size) : 0;
  if (reserved != 0) {
    if (::ftruncate(targetFd_, old.st_size) != 0) {
      // what the reservation added stays at the end: the old contents are as they were
    }
    fail(FileReplacementError::Create, std::error_code(reserved, std::generic_category()));
    return false;
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  for (off_t at = 0; at < size;) {
    const ssize_t got = ::pread(fd_, buffer.data(), std::min<off_t>(size - at, off_t(buffer.size())), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      fail(FileReplacementError::Write, got == 0 ? because(std::errc::io_error) : lastError());
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::pwrite(targetFd_, buffer.data() + done, std::size_t(got - done), at + done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        fail(FileReplacementError::Write, put == 0 ? because(std::errc::no_space_on_device) : lastError());
        return false;
      }
      done += put;
    }
    at += got;
  }
  if (::ftruncate(targetFd_, size) != 0 || !syncFile(targetFd_)) {
    fail(FileReplacementError::Write, lastError());
    return false;
  }
  identity();
  closeFd(targetFd_);
  closeFd(fd_);
  if (!temporary_.empty()) ::unlinkat(temporaryFd_, temporary_.c_str(), 0);
  temporary_.clear();
  releasePendingName(pending_);
  committed_ = true;
  return true;
}

bool FileReplacement::putInPlace() {
  if (error_ != FileReplacementError::None) return false;
  if (inPlace_) return copyIntoTarget();
  identity();
  if (anonymous_) {
    // The complete file gets its name only now. Where the name is free it is linked under it
    // at once; otherwise under a temporary name for the moment until the rename.
    if (!targetExisted_) {
      if (linkAt(name_)) {
        closeFd(fd_);  // its contents are on the disk and under their name
        committed_ = true;
        return true;
      }
      if (errno == EEXIST && keep_) {
        fail(FileReplacementError::Exists);  // a file appeared under the name meanwhile
        return false;
      }
    }
    for (int attempt = 0; temporary_.empty() && attempt < kNameAttempts; ++attempt) {
      const std::string name = temporaryLeaf();
      pending_ = claimPendingName(folderFd_, name);
      if (linkAt(name)) {
        temporary_ = name;
        temporaryFd_ = folderFd_;
        break;
      }
      const int error = errno;
      releasePendingName(pending_);
      if (error != EEXIST) break;
    }
    if (temporary_.empty()) {
      fail(FileReplacementError::Write, lastError());
      return false;
    }
  }
  if (::close(std::exchange(fd_, -1)) != 0) {
    fail(FileReplacementError::Write, lastError());
    return false;
  }
  if (!rename()) return false;
  temporary_.clear();
  releasePendingName(pending_);
  committed_ = true;
  return true;
}

std::optional<FileIdentity> FileReplacement::identity() const {
  const int fd = inPlace_ ? targetFd_ : fd_;
  if (!identity_ && fd >= 0) {
    struct stat status;
    if (::fstat(fd, &status) != 0) return std::nullopt;
    identity_ = FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
  }
  return identity_;
}

int FileReplacement::openWritten() const {
  const int fd = inPlace_ ? targetFd_ : fd_;
  return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void FileReplacement::discard() {
  closeFd(fd_);
  closeFd(targetFd_);
  if (!temporary_.empty()) ::unlinkat(temporaryFd_, temporary_.c_str(), 0);
  temporary_.clear();
  releasePendingName(pending_);
  closeFolders();
}

void FileReplacement::closeFolders() {
  // The handler's record goes before the descriptor it names.
  releasePendingName(pending_);
  if (temporaryFd_ >= 0 && temporaryFd_ != folderFd_) ::close(temporaryFd_);
  temporaryFd_ = -1;
  closeFd(folderFd_);
}

FileReplacement::~FileReplacement() {
  if (!committed_) discard();
  closeFolders();
}

// --- many replacements at once ---

std::size_t RoomForReplacements(std::size_t reserved) {
  constexpr std::size_t kMostFiles = 8192;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  const std::size_t allowed = limit.rlim_cur == RLIM_INFINITY ? std::size_t(1) << 20 : std::size_t(limit.rlim_cur);
  // The descriptors open now, counted where the system lists them; otherwise tried one by one.
  std::size_t open = 0;
  std::error_code error;
  for (fs::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end; entry.increment(error)) ++open;
  if (error || open == 0) {
    open = 0;
    for (int fd = 0; fd < int(std::min<std::size_t>(allowed, 65536)); ++fd)
      if (::fcntl(fd, F_GETFD) != -1) ++open;
  }
  const std::size_t used = open + reserved;
  if (allowed <= used) return 1;
  return std::clamp<std::size_t>((allowed - used) / kDescriptorsPerReplacement, 1, kMostFiles);
}

void FileReplacementBatch::commitTogether(const std::vector<FileReplacement*>& open) {
  // First every file's contents on the disk (a file written in place gets them with its copy) ...
#ifdef __linux__
  // ... by one syncfs for each file system, which writes out all of its files together (several
  // times faster than an fsync of each, even from several threads); where it reports a failure,
  // the files of that file system are synchronised one by one, to learn which.
  std::set<std::uint64_t> devices, failedDevices;
  for (FileReplacement* file : open) {
    const std::optional<FileIdentity> identity = file->identity();
    if (!file->inPlace_ && identity && devices.insert(identity->device).second && ::syncfs(file->fd_) != 0)
      failedDevices.insert(identity->device);
  }
  std::vector<FileReplacement*> unsynced;
  for (FileReplacement* file : open) {
    const std::optional<FileIdentity> identity = file->identity();
    if (!file->inPlace_ && (!identity || failedDevices.count(identity->device) > 0)) unsynced.push_back(file);
  }
  syncEach(unsynced, [](FileReplacement& file) { return file.syncContents(); });
#else
  // ... by an fsync of each from a few threads at once: the file system writes them together.
  syncEach(open, [](FileReplacement& file) { return file.syncContents(); });
#endif
  // ... then the names, and each folder once.
  std::vector<FileReplacement*> renamed;
  for (FileReplacement* file : open)
    if (file->putInPlace() && !file->inPlace_) renamed.push_back(file);
  std::set<FileIdentity> folders;
  for (FileReplacement* file : renamed) {
    struct stat folder;
    if (::fstat(file->folderFd_, &folder) == 0 &&
        folders.insert({std::uint64_t(folder.st_dev), std::uint64_t(folder.st_ino)}).second)
      syncFolder(file->folderFd_);
  }
  for (FileReplacement* file : open) file->closeFolders();
}
