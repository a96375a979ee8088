// The registry where there is no Windows registry: a text file in the format the Windows registry
// editor writes and reads ("REGEDIT4"), so that a user can read it, edit it and import it into
// Windows unchanged. One section per key, "[HKEY_LOCAL_MACHINE\SOFTWARE\Morvane\Plaintex]", and
// one line per value:
//   "name"="text"          REG_SZ, the bytes as they are, with \ and " escaped
//   "name"=dword:0000002a  REG_DWORD of four bytes
//   "name"=hex:3c,00,...   REG_BINARY, long lines continued with a final backslash
//   "name"=hex(2):...      REG_EXPAND_SZ as its 8-bit bytes and one zero
//   "name"=hex(N):...      any other type N (in hex), or a text a quoted string cannot hold
//
// Every write reaches the disk before it returns: under a lock on a separate lock file the file is
// read again (unless it is still the one this key last read or wrote), the value changed, and the
// file replaced by the one safe way (file_replacement.h: a new file beside it renamed over it, a
// symbolic link kept). Two copies of the program running at once therefore keep each other's
// writes, a crash never leaves half a file, and a reader (who takes no lock) always sees a whole
// one. An open key holds no lock; a lock held too long by another copy fails the write.
//
// The file is parsed in one pass, in time linear in its size, and an open key keeps it parsed
// while it stays unchanged: a grown or hostile file never freezes the program at its start.
//
// A file that cannot be fully parsed gives what could be read; the next write keeps its bytes in
// "<file>.bad" and puts a well-formed file in its place.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "file_replacement.h"
#include "registry_key.h"

namespace {

using registry_detail::Value;

struct Entry {
  std::string Name;  // empty for the key's default value, "@" in the file
  Value Data;
  bool Removed = false;  // a value deleted ("-"): left out of the file
};

// Names of keys and values compare without regard to case, as in the Windows registry: every
// lookup goes through a hash of the lower-case name, so that a file of any size is read in time
// linear in its size.
std::string lowerCase(std::string_view s) {
  std::string lower(s);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower;
}

struct Section {
  std::string Path;  // "HKEY_LOCAL_MACHINE\SOFTWARE\Morvane\Plaintex"
  std::vector<Entry> Values;  // in the order of the file
  std::unordered_map<std::string, std::size_t> Index;  // lower-case name -> place in Values

  const Entry* find(std::string_view name) const;
  void set(std::string_view name, const Value& value);
  void remove(std::string_view name);
};

struct Document {
  std::vector<Section> Sections;  // in the order of the file
  std::unordered_map<std::string, std::size_t> Index;  // lower-case path -> place in Sections
  std::unordered_set<std::string> Keys;  // lower-case paths of every section and its parents
  bool Malformed = false;  // something in the file could not be read

  const Section* find(std::string_view path) const;
  // The key exists when it has a section or a key below it has one.
  bool hasKey(std::string_view path) const { return Keys.count(lowerCase(path)) > 0; }
  Section& section(std::string_view path);
};

bool equalsNoCase(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  s = trimLeft(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One to eight hex digits, nothing else.
std::optional<std::uint32_t> parseHexNumber(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : s) {
    const int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    n = n << 4 | std::uint32_t(d);
  }
  return n;
}

// "3c,00,ff" (spaces allowed, a trailing comma too); empty gives no bytes.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view s) {
  std::vector<std::uint8_t> bytes;
  s = trim(s);
  while (!s.empty()) {
    const std::size_t comma = s.find(',');
    const std::string_view token = trim(s.substr(0, comma));
    const std::optional<std::uint32_t> byte = parseHexNumber(token);
    if (!byte || token.size() > 2) return std::nullopt;
    bytes.push_back(std::uint8_t(*byte));
    if (comma == std::string_view::npos) break;
    s = trim(s.substr(comma + 1));
  }
  return bytes;
}

// A quoted text at the start of `s`, with \\ and \" undone; `s` is left after the closing quote.
std::optional<std::string> parseQuoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string text;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return text;
    }
    if (s[i] == '\\') {
      if (++i == s.size() || (s[i] != '\\' && s[i] != '"')) return std::nullopt;
    }
    text += s[i];
  }
  return std::nullopt;
}

constexpr char digits[] = "0123456789abcdef";

bool blankOrComment(std::string_view s) {
  s = trimLeft(s);
  return s.empty() || s.front() == ';';
}

std::string quotedText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

// A REG_SZ can be a quoted string when it is one text and its zero, without a line break.
bool fitsQuotedString(const std::vector<std::uint8_t>& d) {
  return !d.empty() && d.back() == 0 &&
         std::none_of(d.begin(), d.end() - 1,
                      [](std::uint8_t b) { return b == 0 || b == '\r' || b == '\n'; });
}

// The bytes as the registry editor writes them: lines of at most 80 characters, each but the
// last ending in a backslash, the next ones indented by two spaces.
void appendHexBytes(std::string& out, std::string line, const std::vector<std::uint8_t>& d) {
  for (std::size_t i = 0; i < d.size(); ++i) {
    std::string token{digits[d[i] >> 4], digits[d[i] & 15]};
    if (i + 1 < d.size()) token += ',';
    if (line.size() + token.size() > 79) {
      out += line + "\\\r\n";
      line = "  ";
    }
    line += token;
  }
  out += line + "\r\n";
}

void appendValue(std::string& out, const Entry& e) {
  std::string line = e.Name.empty() ? std::string("@") : quotedText(e.Name);
  line += '=';
  const auto& d = e.Data.Data;
  if (e.Data.Type == REG_SZ && fitsQuotedString(d)) {
    out += line + quotedText(std::string_view(reinterpret_cast<const char*>(d.data()), d.size() - 1)) +
           "\r\n";
  } else if (e.Data.Type == REG_DWORD && d.size() == 4) {
    line += "dword:";
    for (int i = 3; i >= 0; --i) line += {digits[d[std::size_t(i)] >> 4], digits[d[std::size_t(i)] & 15]};
    out += line + "\r\n";
  } else if (e.Data.Type == REG_BINARY) {
    appendHexBytes(out, line + "hex:", d);
  } else {
    std::string type;
    for (std::uint32_t t = e.Data.Type; type.empty() || t != 0; t >>= 4) type.insert(type.begin(), digits[t & 15]);
    appendHexBytes(out, line + "hex(" + type + "):", d);
  }
}

const Section* Document::find(std::string_view path) const {
  const auto found = Index.find(lowerCase(path));
  return found == Index.end() ? nullptr : &Sections[found->second];
}

Section& Document::section(std::string_view path) {
  std::string lower = lowerCase(path);
  const auto [place, added] = Index.try_emplace(lower, Sections.size());
  if (!added) return Sections[place->second];
  for (std::size_t cut = lower.find('\\'); cut != std::string::npos; cut = lower.find('\\', cut + 1))
    Keys.insert(lower.substr(0, cut));
  Keys.insert(std::move(lower));
  Sections.push_back(Section{std::string(path), {}, {}});
  return Sections.back();
}

const Entry* Section::find(std::string_view name) const {
  const auto found = Index.find(lowerCase(name));
  return found == Index.end() || Values[found->second].Removed ? nullptr : &Values[found->second];
}

void Section::set(std::string_view name, const Value& value) {
  const auto [place, added] = Index.try_emplace(lowerCase(name), Values.size());
  if (added) {
    Values.push_back(Entry{std::string(name), value});
  } else {
    Values[place->second] = Entry{Values[place->second].Removed ? std::string(name) : Values[place->second].Name, value};
  }
}

void Section::remove(std::string_view name) {
  if (const auto found = Index.find(lowerCase(name)); found != Index.end()) Values[found->second].Removed = true;
}

// --- reading the file ---

// The file's lines one after another, without their CR LF or LF.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) {
    if (done_) return false;
    std::size_t end = text_.find('\n', start_);
    if (end == std::string_view::npos) {
      end = text_.size();
      done_ = true;
    }
    line = text_.substr(start_, end - start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t start_ = 0;
  bool done_ = false;
};

// "[path]": the section the lines after it belong to; nothing for a malformed one. A key to
// delete ("[-...]") only means something to an import; our file never holds one.
std::optional<std::string_view> sectionPath(std::string_view line) {
  const std::size_t close = line.rfind(']');
  if (close == std::string_view::npos || close < 2 || line[1] == '-' || !blankOrComment(line.substr(close + 1)))
    return std::nullopt;
  return line.substr(1, close - 1);
}

std::optional<Value> dwordValue(std::string_view digits) {
  const std::optional<std::uint32_t> n = parseHexNumber(trim(digits));
  if (!n) return std::nullopt;
  return Value{REG_DWORD, {std::uint8_t(*n), std::uint8_t(*n >> 8), std::uint8_t(*n >> 16), std::uint8_t(*n >> 24)}};
}

std::optional<Value> quotedValue(std::string_view line) {
  std::optional<std::string> text = parseQuoted(line);
  if (!text || !blankOrComment(line)) return std::nullopt;
  Value value{REG_SZ, std::vector<std::uint8_t>(text->begin(), text->end())};
  value.Data.push_back(0);
  return value;
}

// "hex:..." or "hex(N):...", after "hex". Each line but the last of the list ends in a
// backslash; the lines after it are taken from `lines`.
std::optional<Value> hexValue(std::string_view rest, LineReader& lines) {
  std::optional<std::uint32_t> type;
  if (!rest.empty() && rest.front() == ':') {
    type = REG_BINARY;
    rest.remove_prefix(1);
  } else if (!rest.empty() && rest.front() == '(') {
    const std::size_t close = rest.find("):");
    if (close != std::string_view::npos) type = parseHexNumber(rest.substr(1, close - 1));
    rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 2);
  }
  std::string bytes;
  std::string_view part = trim(rest);
  while (!part.empty() && part.back() == '\\') {
    part.remove_suffix(1);
    bytes += part;
    if (!lines.next(part)) return std::nullopt;  // the list never ended
    part = trim(part);
  }
  bytes += part;
  std::optional<std::vector<std::uint8_t>> data = parseHexBytes(bytes);
  if (!type || !data) return std::nullopt;
  return Value{*type, std::move(*data)};
}

// A value line: "name"=data or @=data, or "name"=- which deletes the value. False when it is
// malformed.
bool readValueLine(std::string_view line, Section* section, LineReader& lines) {
  std::string name;
  if (line.front() == '@') {
    line.remove_prefix(1);
  } else if (std::optional<std::string> quoted = parseQuoted(line)) {
    name = std::move(*quoted);
  } else {
    return false;
  }
  line = trimLeft(line);
  if (line.empty() || line.front() != '=' || section == nullptr) return false;
  line = trimLeft(line.substr(1));
  std::optional<Value> value;
  if (line.empty()) return false;
  if (line.front() == '"') {
    value = quotedValue(line);
  } else if (line.size() >= 6 && equalsNoCase(line.substr(0, 6), "dword:")) {
    value = dwordValue(line.substr(6));
  } else if (line.size() >= 3 && equalsNoCase(line.substr(0, 3), "hex")) {
    value = hexValue(line.substr(3), lines);
  } else if (trim(line) == "-") {
    section->remove(name);
    return true;
  }
  if (value) section->set(name, *value);
  return value.has_value();
}

// One pass over the file. Whatever cannot be read marks the document malformed and is skipped.
Document parse(std::string_view text) {
  Document doc;
  if (text.empty()) return doc;
  LineReader lines(text);
  std::string_view line;
  lines.next(line);
  if (trim(line) != "REGEDIT4") {
    doc.Malformed = true;
    lines = LineReader(text);  // the first line is read as any other
  }
  Section* current = nullptr;
  while (lines.next(line)) {
    line = trimLeft(line);
    if (blankOrComment(line)) continue;
    if (line.front() == '[') {
      const std::optional<std::string_view> path = sectionPath(line);
      current = path ? &doc.section(*path) : nullptr;
      doc.Malformed |= !path;
    } else if (!readValueLine(line, current, lines)) {
      doc.Malformed = true;
    }
  }
  return doc;
}

std::string format(const Document& doc) {
  std::string out = "REGEDIT4\r\n\r\n";
  for (const Section& s : doc.Sections) {
    out += "[" + s.Path + "]\r\n";
    for (const Entry& e : s.Values)
      if (!e.Removed) appendValue(out, e);
    out += "\r\n";
  }
  return out;
}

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

// The file as parsed, and the state of the file it was parsed from; no stamp for a file that
// did not exist.
struct Snapshot {
  std::optional<FileStamp> Stamp;
  // The file stays open while its stamp is kept: a file number is not given to a new file while
  // the old one is open, so a file another copy put in its place never looks like it.
  std::shared_ptr<Fd> Pin;
  std::shared_ptr<Document> Doc = std::make_shared<Document>();
  std::optional<std::string> Text;  // the bytes it was parsed from, kept only for an update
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
  snapshot.Stamp = stampOf(status);
  snapshot.Doc = std::make_shared<Document>(parse(content));
  if (keepText) snapshot.Text = std::move(content);
  return snapshot;
}

// Puts `content` in place of the file by the one safe way of replacing a file: a reader sees the
// old file or the new one, never a part; a symbolic link stays and its file is replaced.
void replaceFile(const std::string& path, std::string_view content) {
  if (ReplaceFileContents(path, content) != FileReplacementError::None)
    throw std::runtime_error("cannot write " + path);
}

// A copy holding the lock that hangs (stopped, or on a hung network home) must not hang us: the
// write waits this long and then fails, as any write of the store may.
constexpr auto kLockWait = std::chrono::seconds(3);
constexpr auto kLockPoll = std::chrono::milliseconds(10);

// Holds an exclusive lock on "<file>.lock" while it lives. The lock file stays: removing it would
// let two copies lock two different files.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_.get() < 0) throwErrno(path + ".lock");
    const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) throwErrno(path + ".lock");
      if (std::chrono::steady_clock::now() >= giveUp) throw std::runtime_error("lock held too long: " + path);
      std::this_thread::sleep_for(kLockPoll);
    }
  }

 private:
  Fd fd_;  // closing it releases the lock
};

// Under the lock, lets `change` alter the file as it is and, when it says it did, writes it
// back, keeping a malformed file as "<file>.bad" first. The file is read again unless `known`
// is a snapshot of it as it still is. Gives the file as it is then. Throws when the folder, the
// lock or the file cannot be made, read or written; `known` may then hold a change that is not
// in the file.
Snapshot update(const std::string& path, const std::function<bool(Document&)>& change, Snapshot known = {}) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder);
  FileLock lock(path);
  const bool current = known.Doc && known.Stamp && !known.Doc->Malformed && stampOf(path) == known.Stamp;
  Snapshot snapshot = current ? std::move(known) : load(path, true);
  Document& doc = *snapshot.Doc;
  if (!change(doc)) return snapshot;
  if (doc.Malformed) replaceFile(path + ".bad", *snapshot.Text);
  doc.Malformed = false;
  replaceFile(path, format(doc));
  // Still under the lock: nobody else has changed the file since.
  Snapshot written{std::nullopt, std::make_shared<Fd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), std::move(snapshot.Doc),
                   std::nullopt};
  struct stat status;
  if (written.Pin->get() >= 0 && ::fstat(written.Pin->get(), &status) == 0) written.Stamp = stampOf(status);
  return written;
}

// An open key reads the file once and keeps it parsed for as long as the file stays as it was:
// a load of all the settings reads the file once, each later read costs one stat, and a write
// reads the file again only when someone else changed it.
class FileKey : public registry_detail::Key {
 public:
  FileKey(std::string file, std::string section, Snapshot snapshot)
      : file_(std::move(file)), section_(std::move(section)), snapshot_(std::move(snapshot)) {
    snapshot_.Text.reset();
  }

  std::optional<Value> read(const std::string& name) override {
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
    try {
      snapshot_ = update(
          file_,
          [&](Document& doc) {
            doc.section(section_).set(name, value);
            return true;
          },
          std::move(snapshot_));
    } catch (const std::exception&) {
      snapshot_ = Snapshot{};  // may hold the value that was not written: read the file again
      snapshot_.Doc.reset();
      registry_detail::fail(registry_detail::SetDataFailed, name);
    }
  }

 private:
  std::string file_;
  std::string section_;
  Snapshot snapshot_;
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
  Snapshot snapshot;
  try {
    if (canCreate) {
      snapshot = update(file, [&](Document& doc) {
        if (doc.hasKey(section)) return false;
        doc.section(section);
        return true;
      });
    } else {
      snapshot = load(file);
      if (!snapshot.Doc->hasKey(section)) return nullptr;
    }
  } catch (const std::exception&) {
    return nullptr;
  }
  return std::make_unique<FileKey>(file, section, std::move(snapshot));
}

}  // namespace registry_detail
