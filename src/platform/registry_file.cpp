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
// read again, the value changed, and a new file written beside it and renamed over it. Two copies
// of the program running at once therefore keep each other's writes, a crash never leaves half a
// file, and a reader (who takes no lock) always sees a whole one. An open key holds no lock.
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
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "registry_key.h"

namespace {

using registry_detail::Value;

struct Entry {
  std::string Name;  // empty for the key's default value, "@" in the file
  Value Data;
};

struct Section {
  std::string Path;  // "HKEY_LOCAL_MACHINE\SOFTWARE\Morvane\Plaintex"
  std::vector<Entry> Values;

  const Entry* find(std::string_view name) const;
  void set(std::string_view name, const Value& value);
  void remove(std::string_view name);
};

struct Document {
  std::vector<Section> Sections;
  bool Malformed = false;  // something in the file could not be read

  const Section* find(std::string_view path) const;
  // The key exists when it has a section or a key below it has one.
  bool hasKey(std::string_view path) const;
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
  for (const Section& s : Sections)
    if (equalsNoCase(s.Path, path)) return &s;
  return nullptr;
}

bool Document::hasKey(std::string_view path) const {
  for (const Section& s : Sections) {
    if (equalsNoCase(s.Path, path)) return true;
    if (s.Path.size() > path.size() && s.Path[path.size()] == '\\' &&
        equalsNoCase(std::string_view(s.Path).substr(0, path.size()), path))
      return true;
  }
  return false;
}

Section& Document::section(std::string_view path) {
  for (Section& s : Sections)
    if (equalsNoCase(s.Path, path)) return s;
  Sections.push_back(Section{std::string(path), {}});
  return Sections.back();
}

const Entry* Section::find(std::string_view name) const {
  for (const Entry& e : Values)
    if (equalsNoCase(e.Name, name)) return &e;
  return nullptr;
}

void Section::set(std::string_view name, const Value& value) {
  for (Entry& e : Values) {
    if (equalsNoCase(e.Name, name)) {
      e.Data = value;
      return;
    }
  }
  Values.push_back(Entry{std::string(name), value});
}

void Section::remove(std::string_view name) {
  std::erase_if(Values, [&](const Entry& e) { return equalsNoCase(e.Name, name); });
}

Document parse(std::string_view text) {
  Document doc;
  if (text.empty()) return doc;

  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }

  std::size_t i = 0;
  if (trim(lines[0]) == "REGEDIT4") {
    i = 1;
  } else {
    doc.Malformed = true;
  }

  Section* current = nullptr;
  for (; i < lines.size(); ++i) {
    std::string_view line = trimLeft(lines[i]);
    if (blankOrComment(line)) continue;

    if (line.front() == '[') {
      const std::size_t close = line.rfind(']');
      current = nullptr;
      // A key to delete ("[-...]") only means something to an import; our file never holds one.
      if (close == std::string_view::npos || close < 2 || line[1] == '-' ||
          !blankOrComment(line.substr(close + 1))) {
        doc.Malformed = true;
        continue;
      }
      current = &doc.section(line.substr(1, close - 1));
      continue;
    }

    std::string name;
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else if (std::optional<std::string> n = parseQuoted(line)) {
      name = std::move(*n);
    } else {
      doc.Malformed = true;
      continue;
    }
    line = trimLeft(line);
    if (line.empty() || line.front() != '=' || current == nullptr) {
      doc.Malformed = true;
      continue;
    }
    line = trimLeft(line.substr(1));

    std::optional<Value> value;
    if (line.empty()) {
      // nothing after the "=": malformed
    } else if (line.front() == '"') {
      if (std::optional<std::string> s = parseQuoted(line); s && blankOrComment(line)) {
        value = Value{REG_SZ, std::vector<std::uint8_t>(s->begin(), s->end())};
        value->Data.push_back(0);
      }
    } else if (line.size() >= 6 && equalsNoCase(line.substr(0, 6), "dword:")) {
      if (std::optional<std::uint32_t> n = parseHexNumber(trim(line.substr(6)))) {
        value = Value{REG_DWORD, {std::uint8_t(*n), std::uint8_t(*n >> 8), std::uint8_t(*n >> 16),
                                  std::uint8_t(*n >> 24)}};
      }
    } else if (line.size() >= 3 && equalsNoCase(line.substr(0, 3), "hex")) {
      std::optional<std::uint32_t> type;
      std::string_view rest = line.substr(3);
      if (!rest.empty() && rest.front() == ':') {
        type = REG_BINARY;
        rest.remove_prefix(1);
      } else if (!rest.empty() && rest.front() == '(') {
        const std::size_t close = rest.find("):");
        if (close != std::string_view::npos) type = parseHexNumber(rest.substr(1, close - 1));
        rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 2);
      }
      // Continuation lines: each line but the last of the list ends in a backslash.
      std::string bytes;
      bool complete = true;
      for (std::string_view part = trim(rest);; part = trim(lines[i])) {
        if (part.empty() || part.back() != '\\') {
          bytes += part;
          break;
        }
        part.remove_suffix(1);
        bytes += part;
        if (++i == lines.size()) {
          complete = false;
          break;
        }
      }
      if (std::optional<std::vector<std::uint8_t>> data = parseHexBytes(bytes); type && data && complete)
        value = Value{*type, std::move(*data)};
    } else if (trim(line) == "-") {
      current->remove(name);
      continue;
    }

    if (value) {
      current->set(name, *value);
    } else {
      doc.Malformed = true;
    }
  }
  return doc;
}

std::string format(const Document& doc) {
  std::string out = "REGEDIT4\r\n\r\n";
  for (const Section& s : doc.Sections) {
    out += "[" + s.Path + "]\r\n";
    for (const Entry& e : s.Values) appendValue(out, e);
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
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The whole file, or nothing when it does not exist.
std::optional<std::string> readFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throwErrno(path);
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throwErrno(path);
    if (n == 0) return content;
    content.append(buffer, std::size_t(n));
  }
}

void syncFolder(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Writes `content` to a new file beside `path`, on the disk, then renames it over `path`: a
// reader sees the old file or the new one, never a part. Keeps the permissions of the old file.
void replaceFile(const std::string& path, std::string_view content) {
  const std::string temporary = path + ".new";
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) throwErrno(temporary);
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd.get(), old.st_mode & 07777);
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::unlink(temporary.c_str());
      throwErrno(temporary);
    }
    done += std::size_t(n);
  }
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    throwErrno(path);
  }
  syncFolder(path);
}

// Holds an exclusive lock on "<file>.lock" while it lives. The lock file stays: removing it would
// let two copies lock two different files.
class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_.get() < 0) throwErrno(path + ".lock");
    while (::flock(fd_.get(), LOCK_EX) != 0)
      if (errno != EINTR) throwErrno(path + ".lock");
  }

 private:
  Fd fd_;  // closing it releases the lock
};

// Reads the file again under the lock, lets `change` alter it, and when it says it did, writes
// it back, keeping a malformed file as "<file>.bad" first. Throws when the folder, the lock or the
// file cannot be made, read or written.
void update(const std::string& path, const std::function<bool(Document&)>& change) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder);
  FileLock lock(path);
  const std::optional<std::string> old = readFile(path);
  Document doc = old ? parse(*old) : Document{};
  if (!change(doc)) return;
  if (doc.Malformed) replaceFile(path + ".bad", *old);
  replaceFile(path, format(doc));
}

class FileKey : public registry_detail::Key {
 public:
  FileKey(std::string file, std::string section) : file_(std::move(file)), section_(std::move(section)) {}

  std::optional<Value> read(const std::string& name) override {
    std::optional<std::string> text;
    try {
      text = readFile(file_);
    } catch (const std::exception&) {
      registry_detail::fail(registry_detail::GetDataFailed, name);
    }
    if (!text) return std::nullopt;
    Document doc = parse(*text);
    const Section* s = doc.find(section_);
    const Entry* e = s ? s->find(name) : nullptr;
    if (!e) return std::nullopt;
    return e->Data;
  }

  void write(const std::string& name, const Value& value) override {
    // The format has no way to put a line break into a value's name.
    if (name.find_first_of("\r\n") != std::string::npos)
      registry_detail::fail(registry_detail::SetDataFailed, name);
    try {
      update(file_, [&](Document& doc) {
        doc.section(section_).set(name, value);
        return true;
      });
    } catch (const std::exception&) {
      registry_detail::fail(registry_detail::SetDataFailed, name);
    }
  }

 private:
  std::string file_;
  std::string section_;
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
  try {
    if (canCreate) {
      update(file, [&](Document& doc) {
        if (doc.hasKey(section)) return false;
        doc.section(section);
        return true;
      });
    } else {
      const std::optional<std::string> text = readFile(file);
      if (!text || !parse(*text).hasKey(section)) return nullptr;
    }
  } catch (const std::exception&) {
    return nullptr;
  }
  return std::make_unique<FileKey>(file, section);
}

}  // namespace registry_detail
