// The registry where there is no Windows registry: a text file in the format the Windows registry
// editor writes and reads ("REGEDIT4"), so that a user can read it, edit it and import it into
// Windows unchanged (registry_format.h reads and writes its text); this file keeps it on disk.
//
// Every write reaches the disk before it returns: under a lock on the file itself (the file the
// name leads to, whatever name: no lock file) the file is read again (unless it is still the one
// this key last read or wrote), the value changed, and the file replaced by the one safe way
// (file_replacement.h: a new file beside it renamed over it, a symbolic link kept). Two copies of
// the program running at once therefore keep each other's writes, a crash never leaves half a
// file, and a reader (who takes no lock) always sees a whole one. An open key holds no lock; a
// write behind a lock held too long by another copy is kept for the next write.
//
// An open key keeps the file parsed while it stays unchanged, and the parse is one pass: a grown
// or hostile file never freezes the program at its start.
//
// A file that cannot be fully parsed gives what could be read; the next write keeps its bytes in
// "<file>.bad" and puts a well-formed file in its place. A file larger than any registry file of
// ours could grow to (kLargestFile) is not read at all: it reads as empty, and the next write
// renames it to "<file>.bad" (a copy of a sparse gigabyte would fill a gigabyte of disk) and says
// so on standard error.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <memory>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "file_replacement.h"
#include "registry_format.h"
#include "registry_key.h"

namespace {

using registry_detail::Value;
using regedit::Document;
using regedit::Entry;
using regedit::Section;

std::string defaultPath() {
  if (const char* p = std::getenv("PLAINTEX_REGISTRY"); p && *p) return p;
  std::string config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    config = x;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
      const passwd* pw = getpwuid(getuid());
      home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return {};
    config = std::string(home) + "/.config";
  }
  return config + "/Morvane/Plaintex.reg";
}

// A file descriptor, closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// One state of the file: a rename puts a new file in place, an edit in place changes its time
// or size.
struct FileStamp {
  dev_t Device = 0;
  ino_t File = 0;
  off_t Size = 0;
  std::int64_t Modified = 0;  // nanoseconds
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size,
          std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec};
}

std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return stampOf(status);
}

// Our settings take some kilobytes; a file this much larger is no registry file of ours.
constexpr off_t kLargestFile = off_t{16} << 20;

// The file as parsed, and the state of the file it was parsed from; no stamp for a file that
// did not exist.
struct Snapshot {
  std::optional<FileStamp> Stamp;
  // The file stays open while its stamp is kept: a file number is not given to a new file while
  // the old one is open, so a file another copy put in its place never looks like it.
  std::shared_ptr<Fd> Pin;
  std::shared_ptr<Document> Doc = std::make_shared<Document>();
  std::optional<std::string> Text;  // the bytes it was parsed from, kept only for an update
  bool Oversized = false;            // larger than kLargestFile: not read, Doc empty and malformed
};

// Reads and parses the whole file, in one pass; an empty snapshot when it does not exist.
Snapshot load(const std::string& path, bool keepText = false) {
  Snapshot snapshot;
  // O_NONBLOCK: a FIFO in the file's place must not hang the program at its start.
  snapshot.Pin = std::make_shared<Fd>(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const Fd& fd = *snapshot.Pin;
  if (fd.get() < 0) {
    if (errno == ENOENT) return snapshot;
    throwErrno(path);
  }
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) throwErrno(path);
  if (!S_ISREG(status.st_mode)) throw std::runtime_error("not a file: " + path);
  snapshot.Stamp = stampOf(status);
  if (status.st_size > kLargestFile) {
    snapshot.Oversized = true;
    snapshot.Doc->Malformed = true;
    return snapshot;
  }
  std::string content;
  content.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwErrno(path);
    if (n == 0) break;
    content.append(buffer, std::size_t(n));
  }
  snapshot.Doc = std::make_shared<Document>(regedit::parse(content));
  if (keepText) snapshot.Text = std::move(content);
  return snapshot;
}

// Puts `content` in place of the file by the one safe way of replacing a file: a reader sees the
// old file or the new one, never a part; a symbolic link stays and its file is replaced.
// Gives the file written, held open from before it took the name (see pinnedStamp).
std::shared_ptr<Fd> replaceFile(const std::string& path, std::string_view content) {
  FileReplacement replacement(path);
  replacement.write(content);
  auto written = std::make_shared<Fd>(replacement.openWritten());
  if (!replacement.commit()) throw std::runtime_error("cannot write " + path);
  return written;
}

// The stamp of the file `pin` holds when the name still leads to it. Our lock is the old file's,
// so another copy may have put a newer file in place already; and since the file written is held
// open from before it had the name, its number is still its own. (Looked up by its number after
// the write, without the hold, the number could already be a newer file's: ours replaced and
// closed, the next file written by others given its number. Its stamp taken for ours, our next
// write left their values out.)
std::optional<FileStamp> pinnedStamp(const std::string& path, const Fd& pin) {
  struct stat written, named;
  if (pin.get() < 0 || ::fstat(pin.get(), &written) != 0 || ::stat(path.c_str(), &named) != 0) return std::nullopt;
  if (written.st_dev != named.st_dev || written.st_ino != named.st_ino) return std::nullopt;
  return stampOf(written);
}

// Puts a file too large to be read aside as "<file>.bad" by a rename, the file a link leads to
// beside itself, and says so.
void setAsideOversized(const std::string& path) {
  const std::string file = std::filesystem::canonical(path).string();
  const std::string aside = file + ".bad";
  if (::rename(file.c_str(), aside.c_str()) != 0) throwErrno(file);
  std::fprintf(stderr, "plaintex: the settings were not read: %s is larger than %lld MB; it is kept as %s\n",
               file.c_str(), static_cast<long long>(kLargestFile >> 20), aside.c_str());
}

// A copy holding the lock that hangs (stopped, or on a hung network home) must not hang us: the
// first write waits this long and then keeps its change for the next one; the writes after it wait
// a little only, so that a save of many values does not wait this long for each, and the close
// waits the whole time once more.
constexpr std::chrono::milliseconds kLockWait = std::chrono::seconds(3);
constexpr std::chrono::milliseconds kLockRetryWait{200};
constexpr auto kLockPoll = std::chrono::milliseconds(10);

// The lock is held by another copy and was not given in time.
struct LockBusy : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Holds an exclusive lock on the file that the name leads to while it lives: on the file itself,
// so that two names of it (a link, another spelling) lock the same; on its folder while it does
// not exist yet. A writer puts a new file in place under its lock, so once the lock is taken the
// name must still lead to the locked file, or the lock is taken again on the one it leads to.
// No lock file is made: nothing is left behind.
class FileLock {
 public:
  FileLock(const std::string& path, std::chrono::milliseconds wait) {
    const auto giveUp = std::chrono::steady_clock::now() + wait;
    for (;;) {
      struct stat file;
      const bool exists = ::stat(path.c_str(), &file) == 0;
      const std::string locked = exists ? path : folderOf(path);
      // O_NONBLOCK: a FIFO in the file's place must not hang the program.
      fd_ = std::make_unique<Fd>(::open(locked.c_str(), (exists ? O_RDWR : O_RDONLY | O_DIRECTORY) | O_NONBLOCK | O_CLOEXEC));
      if (fd_->get() < 0) {
        // Removed or put in place meanwhile: look again, for as long as the wait lasts.
        if (errno == ENOENT && std::chrono::steady_clock::now() < giveUp) continue;
        throwErrno(locked);
      }
      struct stat status;
      if (::fstat(fd_->get(), &status) != 0) throwErrno(locked);
      if (exists && !S_ISREG(status.st_mode)) throw std::runtime_error("not a file: " + path);
      while (::flock(fd_->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) throwErrno(locked);
        if (std::chrono::steady_clock::now() >= giveUp) throw LockBusy("lock held too long: " + path);
        std::this_thread::sleep_for(kLockPoll);
      }
      // Still the file the name leads to (or still no file)? Otherwise another copy replaced it.
      struct stat now;
      const bool existsNow = ::stat(path.c_str(), &now) == 0;
      if (existsNow == exists && (!exists || (now.st_dev == status.st_dev && now.st_ino == status.st_ino))) return;
      if (std::chrono::steady_clock::now() >= giveUp) throw LockBusy("lock held too long: " + path);
    }
  }

 private:
  static std::string folderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
  }
  std::unique_ptr<Fd> fd_;  // closing it releases the lock
};

// Under the lock, lets `change` alter the file as it is and, when it says it did, writes it
// back, keeping a malformed file as "<file>.bad" first (an oversized one renamed so). The file is read again unless `known`
// is a snapshot of it as it still is. Gives the file as it is then. Throws when the folder, the
// lock or the file cannot be made, read or written (LockBusy when the lock is not given within
// `wait`); `known` may then hold a change that is not in the file.
Snapshot update(const std::string& path, const std::function<bool(Document&)>& change, Snapshot known = {},
                std::chrono::milliseconds wait = kLockWait) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder);
  FileLock lock(path, wait);
  const bool current = known.Doc && known.Stamp && !known.Doc->Malformed && stampOf(path) == known.Stamp;
  Snapshot snapshot = current ? std::move(known) : load(path, true);
  Document& doc = *snapshot.Doc;
  if (!change(doc)) return snapshot;
  if (snapshot.Oversized)
    setAsideOversized(path);
  else if (doc.Malformed)
    replaceFile(path + ".bad", *snapshot.Text);
  doc.Malformed = false;
  // Only when the name still leads to the file written is its stamp ours; otherwise the next read
  // reads the file again.
  std::shared_ptr<Fd> pin = replaceFile(path, format(doc));
  const std::optional<FileStamp> stamp = pinnedStamp(path, *pin);
  return Snapshot{stamp, std::move(pin), std::move(snapshot.Doc), std::nullopt};
}

// Names of values compare without regard to case, as in the Windows registry.
bool sameName(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// An open key reads the file once and keeps it parsed for as long as the file stays as it was:
// a load of all the settings reads the file once, each later read costs one stat, and a write
// reads the file again only when someone else changed it.
//
// A write that cannot have the lock (another copy holds it, stopped or hung) is kept: the next
// write tries again with it, waiting only a little, and the key's close once more; when the close
// cannot either, it says in one line on standard error that the settings were not saved. Reads
// see the kept values.
class FileKey : public registry_detail::Key {
 public:
  FileKey(std::string file, std::string section, Snapshot snapshot, bool lockBusy = false)
      : file_(std::move(file)), section_(std::move(section)), snapshot_(std::move(snapshot)), lockBusy_(lockBusy) {
    snapshot_.Text.reset();
  }
  ~FileKey() override {
    if (kept_.empty()) return;
    try {
      lockBusy_ = false;  // the last chance: the whole wait
      writeKept();
    } catch (const std::exception&) {
    }
    if (!kept_.empty())
      std::fprintf(stderr, "plaintex: the settings were not saved: another program holds the lock of %s\n",
                   file_.c_str());
  }

  std::optional<Value> read(const std::string& name) override {
    for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept)
      if (sameName(kept->first, name)) return kept->second;
    try {
      if (!snapshot_.Doc || stampOf(file_) != snapshot_.Stamp) snapshot_ = load(file_);
    } catch (const std::exception&) {
      registry_detail::fail(registry_detail::GetDataFailed, name);
    }
    const Section* s = snapshot_.Doc->find(section_);
    const Entry* e = s ? s->find(name) : nullptr;
    if (!e) return std::nullopt;
    return e->Data;
  }

  void write(const std::string& name, const Value& value) override {
    // The format has no way to put a line break into a value's name.
    if (name.find_first_of("\r\n") != std::string::npos)
      registry_detail::fail(registry_detail::SetDataFailed, name);
    kept_.emplace_back(name, value);
    try {
      writeKept();
    } catch (const LockBusy&) {
      lockBusy_ = true;  // kept for the next write
    } catch (const std::exception&) {
      kept_.pop_back();
      snapshot_ = Snapshot{};  // may hold the value that was not written: read the file again
      snapshot_.Doc.reset();
      registry_detail::fail(registry_detail::SetDataFailed, name);
    }
  }

 private:
  // Writes every kept value into the file as it is now, under the lock.
  void writeKept() {
    snapshot_ = update(
        file_,
        [&](Document& doc) {
          Section& section = doc.section(section_);
          for (const auto& [name, value] : kept_) section.set(name, value);
          return true;
        },
        std::move(snapshot_), lockBusy_ ? kLockRetryWait : kLockWait);
    kept_.clear();
    lockBusy_ = false;
  }

  std::string file_;
  std::string section_;
  Snapshot snapshot_;
  std::vector<std::pair<std::string, Value>> kept_;  // written while the lock was held elsewhere
  bool lockBusy_;
};

const char* rootName(HKEY root) {
  switch (root) {
    case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS: return "HKEY_USERS";
    case HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
  }
  return nullptr;
}

}  // namespace

namespace registry_detail {

std::unique_ptr<Key> openKey(HKEY root, const std::string& path, bool canCreate) {
  const char* rootText = rootName(root);
  if (!rootText || path.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return nullptr;
  std::string_view relative = path;
  while (!relative.empty() && relative.front() == '\\') relative.remove_prefix(1);
  while (!relative.empty() && relative.back() == '\\') relative.remove_suffix(1);
  std::string section = rootText;
  if (!relative.empty()) section += "\\" + std::string(relative);

  const std::string file = defaultPath();
  if (file.empty()) return nullptr;
  // Reading takes no lock: only a key that must be made waits for it.
  Snapshot snapshot;
  try {
    snapshot = load(file);
  } catch (const std::exception&) {
    return nullptr;
  }
  if (snapshot.Doc->hasKey(section)) return std::make_unique<FileKey>(file, section, std::move(snapshot));
  if (!canCreate) return nullptr;
  try {
    return std::make_unique<FileKey>(file, section, update(
                                                        file,
                                                        [&](Document& doc) {
                                                          if (doc.hasKey(section)) return false;
                                                          doc.section(section);
                                                          return true;
                                                        },
                                                        snapshot));
  } catch (const LockBusy&) {
    // Made with its first value that gets the lock; until then it reads as the empty key it is.
    return std::make_unique<FileKey>(file, section, std::move(snapshot), true);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace registry_detail
