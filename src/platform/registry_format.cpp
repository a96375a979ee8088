/*
 * Turns REGEDIT4 text into a Document and a Document back into text. parse walks the lines through
 * one LineReader, remembers the section whose header came last and hands the other lines to
 * readValueLine, which may pull more lines from the same reader when a hex list continues.
 * Sections and values stay in vectors in file order, and hash indexes map lower-case names to
 * positions in them, so nothing may be erased or reordered without rebuilding the index. Deleting
 * a value therefore only sets its Removed flag, which find and format respect.
 */
#include "registry_format.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace regedit {

namespace {

// Folds only A to Z. Bytes of 0x80 and above pass unchanged, so multi-byte text survives, but
// names that differ in the case of an accented letter count as different.
std::string lowerCase(std::string_view s) {
  std::string lower(s);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
  // The size test must come first: std::equal is given no end for `b` and would read past a
  // shorter one.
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
  // Eight digits are exactly 32 bits, so the shift below cannot push a digit out.
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : s) {
    const int d = hexDigit(c);
    if (d < 0) return std::nullopt;
    // The shift binds tighter than the or: "2a" gives 2, then 2 * 16 + 10 = 42.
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
    // Without a comma `comma` is npos, and substr then takes all that is left.
    const std::string_view token = trim(s.substr(0, comma));
    const std::optional<std::uint32_t> byte = parseHexNumber(token);
    // parseHexNumber takes up to eight digits, so the length is checked here; otherwise "100"
    // would be cut to the byte 00. An empty token, as in "3c,,ff", already fails as a number.
    if (!byte || token.size() > 2) return std::nullopt;
    bytes.push_back(std::uint8_t(*byte));
    if (comma == std::string_view::npos) break;
    // After a trailing comma nothing is left and the loop ends, so "3c,00," gives two bytes.
    s = trim(s.substr(comma + 1));
  }
  return bytes;
}

// A quoted text at the start of `s`, with \\ and \" undone; `s` is left after the closing quote.
std::optional<std::string> parseQuoted(std::string_view& s) {
  // `s` moves only on success; after a failure the caller still holds the whole text.
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string text;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '"') {
      s.remove_prefix(i + 1);
      return text;
    }
    if (s[i] == '\\') {
      // Steps onto the escaped character so that the quote in \" does not end the text. A
      // backslash at the very end, or before anything but a backslash or a quote, makes the text
      // malformed.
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
  // The test for empty guards both back() and end() - 1. A zero in the middle would be lost in a
  // quoted string, and a line break would split the value line.
  return !d.empty() && d.back() == 0 &&
         std::none_of(d.begin(), d.end() - 1,
                      [](std::uint8_t b) { return b == 0 || b == '\r' || b == '\n'; });
}

// The bytes as the registry editor writes them: lines of at most 80 characters, each but the
// last ending in a backslash, the next ones indented by two spaces.
void appendHexBytes(std::string& out, std::string line, const std::vector<std::uint8_t>& d) {
  // `line` arrives holding the name and the "hex:" part, so the first line has room for fewer
  // bytes than the next ones.
  for (std::size_t i = 0; i < d.size(); ++i) {
    std::string token{digits[d[i] >> 4], digits[d[i] & 15]};
    if (i + 1 < d.size()) token += ',';
    // 79 leaves one column for the backslash. With 76 characters in the line, "3c," makes 79 and
    // fits; with 77 it would make 80 and goes to the next line.
    if (line.size() + token.size() > 79) {
      out += line + "\\\r\n";
      line = "  ";
    }
    line += token;
  }
  // Empty data ends up here with just the prefix, and "hex:" reads back as no bytes.
  out += line + "\r\n";
}

// The short forms are used only when they hold the data exactly. A REG_SZ without its final zero,
// or a REG_DWORD of three bytes, falls through to the last branch, where the type number and the
// raw bytes are both kept.
void appendValue(std::string& out, const Entry& e) {
  std::string line = e.Name.empty() ? std::string("@") : quotedText(e.Name);
  line += '=';
  const auto& d = e.Data.Data;
  if (e.Data.Type == REG_SZ && fitsQuotedString(d)) {
    // The final zero is left out of the text; quotedValue puts it back on reading.
    out += line + quotedText(std::string_view(reinterpret_cast<const char*>(d.data()), d.size() - 1)) +
           "\r\n";
  } else if (e.Data.Type == REG_DWORD && d.size() == 4) {
    line += "dword:";
    // The data has its lowest byte first and the text its highest, so the bytes are taken
    // backwards: 2a 00 00 00 becomes 0000002a.
    for (int i = 3; i >= 0; --i) line += {digits[d[std::size_t(i)] >> 4], digits[d[std::size_t(i)] & 15]};
    out += line + "\r\n";
  } else if (e.Data.Type == REG_BINARY) {
    appendHexBytes(out, line + "hex:", d);
  } else {
    std::string type;
    // Digits come out lowest first and are put in front: 0x12 gives "2", then "12". The test for
    // an empty text makes type 0 come out as "0" instead of nothing.
    for (std::uint32_t t = e.Data.Type; type.empty() || t != 0; t >>= 4) type.insert(type.begin(), digits[t & 15]);
    appendHexBytes(out, line + "hex(" + type + "):", d);
  }
}

// --- reading the file ---

// The file's lines one after another, without their CR LF or LF.
class LineReader {
 public:
  // Keeps a view, not a copy: the text must outlive the reader and the lines it hands out.
  explicit LineReader(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) {
    // After the last line start_ lies past the end, where substr would throw, so done_ has to be
    // asked first.
    if (done_) return false;
    std::size_t end = text_.find('\n', start_);
    // What follows the last line feed counts as a line even when empty: "a\n" gives "a" and then
    // "".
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
  // The last bracket closes the path, so a key's name may itself hold a ']'. Requiring `close` to
  // be at least 2 refuses "[]" and makes sure that line[1] is part of the path.
  const std::size_t close = line.rfind(']');
  if (close == std::string_view::npos || close < 2 || line[1] == '-' || !blankOrComment(line.substr(close + 1)))
    return std::nullopt;
  return line.substr(1, close - 1);
}

std::optional<Value> dwordValue(std::string_view digits) {
  const std::optional<std::uint32_t> n = parseHexNumber(trim(digits));
  if (!n) return std::nullopt;
  // Lowest byte first, the reverse of what appendValue writes: 0000002a becomes 2a 00 00 00.
  return Value{REG_DWORD, {std::uint8_t(*n), std::uint8_t(*n >> 8), std::uint8_t(*n >> 16), std::uint8_t(*n >> 24)}};
}

std::optional<Value> quotedValue(std::string_view line) {
  std::optional<std::string> text = parseQuoted(line);
  // parseQuoted has moved `line` past the closing quote, so this looks only at what follows the
  // text.
  if (!text || !blankOrComment(line)) return std::nullopt;
  Value value{REG_SZ, std::vector<std::uint8_t>(text->begin(), text->end())};
  // The zero the file does not show; "" therefore becomes one zero byte, not empty data.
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
    // A missing "):" leaves `type` unset and `rest` empty, which makes the value fail at the end.
    const std::size_t close = rest.find("):");
    if (close != std::string_view::npos) type = parseHexNumber(rest.substr(1, close - 1));
    rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 2);
  }
  std::string bytes;
  std::string_view part = trim(rest);
  while (!part.empty() && part.back() == '\\') {
    part.remove_suffix(1);
    // The pieces are copied together because the lines do not adjoin in the file: "3c,\" and "
    // 00" become "3c,00".
    bytes += part;
    if (!lines.next(part)) return std::nullopt;  // the list never ended
    part = trim(part);
  }
  bytes += part;
  std::optional<std::vector<std::uint8_t>> data = parseHexBytes(bytes);
  // The type is judged only after the continuation lines are taken. With "hex(zz):3c,\" an earlier
  // return would leave the next line to be read as a value line.
  if (!type || !data) return std::nullopt;
  return Value{*type, std::move(*data)};
}

// A value line: "name"=data or @=data, or "name"=- which deletes the value. False when it is
// malformed.
bool readValueLine(std::string_view line, Section* section, LineReader& lines) {
  std::string name;
  if (line.front() == '@') {
    // The name stays empty, which is how Entry marks the default value.
    line.remove_prefix(1);
  } else if (std::optional<std::string> quoted = parseQuoted(line)) {
    name = std::move(*quoted);
  } else {
    return false;
  }
  line = trimLeft(line);
  // A null section means that no valid header came before. Such values are refused instead of
  // landing in the section before the bad header.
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
    // Deleting a value that is not there is no error.
    section->remove(name);
    return true;
  }
  if (value) section->set(name, *value);
  return value.has_value();
}

}  // namespace

namespace {

// Each name of a key's path in turn, until `take` says no; false when it did.
template <typename Take>
bool forEachName(std::string_view path, Take take) {
  // Runs at least once, so an empty path is one empty name; a doubled backslash also gives an
  // empty name between the two.
  for (;;) {
    const std::size_t cut = path.find('\\');
    if (!take(path.substr(0, cut))) return false;
    if (cut == std::string_view::npos) return true;
    path.remove_prefix(cut + 1);
  }
}

}  // namespace

std::size_t KeyTree::ChildHash::operator()(const Child& child) const {
  // Mixing in the parent's number keeps a name that occurs under many keys from falling on one
  // hash. The multiplication spreads small numbers over the high bits.
  return std::hash<std::string>()(child.second) ^ (child.first * 0x9e3779b97f4a7c15ULL);
}

void KeyTree::add(std::string_view lowerPath) {
  std::size_t node = 0;
  forEachName(lowerPath, [&](std::string_view name) {
    // Nothing is ever erased, so the size plus one is an unused number and 0 stays the root.
    // Adding "a\b" and then "a\c" numbers a as 1, b as 2 and c as 3, with b and c both under 1.
    node = children_.try_emplace(Child{node, std::string(name)}, children_.size() + 1).first->second;
    return true;
  });
}

bool KeyTree::has(std::string_view lowerPath) const {
  std::size_t node = 0;
  return forEachName(lowerPath, [&](std::string_view name) {
    const auto found = children_.find(Child{node, std::string(name)});
    // The first name not found ends the walk; no key can exist below it.
    if (found == children_.end()) return false;
    node = found->second;
    return true;
  });
}

bool Document::hasKey(std::string_view path) const { return Keys.has(lowerCase(path)); }

const Section* Document::find(std::string_view path) const {
  const auto found = Index.find(lowerCase(path));
  // The pointer holds only until a new section is added, which may move the vector's elements.
  return found == Index.end() ? nullptr : &Sections[found->second];
}

Section& Document::section(std::string_view path) {
  std::string lower = lowerCase(path);
  // Sections.size() is the place the new section is about to take, so the push_back below must
  // follow. A header seen again returns the first section, under its first spelling, and its
  // values merge into it.
  const auto [place, added] = Index.try_emplace(lower, Sections.size());
  if (!added) return Sections[place->second];
  Keys.add(lower);
  Sections.push_back(Section{std::string(path), {}, {}});
  // The reference is good until the next new section is added.
  return Sections.back();
}

const Entry* Section::find(std::string_view name) const {
  const auto found = Index.find(lowerCase(name));
  // A removed value still has its place in Index, so the flag must be checked too.
  return found == Index.end() || Values[found->second].Removed ? nullptr : &Values[found->second];
}

void Section::set(std::string_view name, const Value& value) {
  const auto [place, added] = Index.try_emplace(lowerCase(name), Values.size());
  if (added) {
    Values.push_back(Entry{std::string(name), value});
  } else {
    // A later value wins but keeps the first one's place. "Font" set again as "FONT" stays "Font";
    // if it was removed in between, it takes the new spelling. The fresh Entry also clears
    // Removed.
    Values[place->second] = Entry{Values[place->second].Removed ? std::string(name) : Values[place->second].Name, value};
  }
}

void Section::remove(std::string_view name) {
  // The entry stays in Values because erasing it would shift the places held in Index.
  if (const auto found = Index.find(lowerCase(name)); found != Index.end()) Values[found->second].Removed = true;
}

Document parse(std::string_view text) {
  Document doc;
  // No text is an empty document, not a malformed one.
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
      // section() may move the sections, but `current` is replaced by the same call, so no old
      // pointer is used. A bad header sets it to null, and the values below it are refused.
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
    // A section without values still gets its header, so its key is not lost.
    for (const Entry& e : s.Values)
      if (!e.Removed) appendValue(out, e);
    out += "\r\n";
  }
  return out;
}

}  // namespace regedit
