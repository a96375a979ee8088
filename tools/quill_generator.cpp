#include "quill_generator.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

// A small fixed generator, so that a seed means the same document everywhere.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }

 private:
  std::uint64_t state_;
};

// Words in the QL's character set: a few carry its accented letters and its pound sign (0x60),
// as a European user's documents do.
constexpr std::array<std::string_view, 40> kWords = {
    "the",     "QL",       "Quill",   "document", "microdrive", "of",      "and",     "to",
    "a",       "program",  "SuperBASIC", "window", "printer",  "in",      "is",      "file",
    "with",    "text",     "page",    "for",      "Sinclair",  "memory",  "screen",  "keys",
    "that",    "Psion",    "disk",    "on",       "header",    "footer",  "manual",  "data",
    "caf\x83", "\x60" "10.00", "r\x83sum\x83", "M\x87ller", "na\x92ve", "\x8Dla", "gar\x88on", "Stra\x9C" "e"};

// Bytes a Quill body holds besides plain text: style toggles (bold, underline, super- and
// subscript), a soft hyphen and letters of the QL's own character set above 127.
constexpr std::array<char, 8> kOddBytes = {'\x0f', '\x10', '\x11', '\x12', '\x1e', '\x83', '\x87', '\x9c'};

constexpr std::uint64_t kFileHeaderSize = 20;
constexpr std::size_t kSlotSize = 14;

void putU16(std::string& out, std::uint64_t value) {
  out += static_cast<char>(value >> 8 & 0xFF);
  out += static_cast<char>(value & 0xFF);
}
void putU32(std::string& out, std::uint64_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift & 0xFF);
}

// A paragraph's entry in the paragraph table, as Quill's menus set it: margins in character
// columns, the justification (0 left, 1 centre, 2 justified) and the tab table's number.
struct ParagraphLook {
  unsigned char left, indent, right, justification, tabTable;
};
constexpr ParagraphLook kPlain = {9, 9, 71, 0, 1};
constexpr ParagraphLook kJustified = {9, 14, 71, 2, 1};
constexpr ParagraphLook kCentred = {9, 9, 71, 1, 1};
constexpr ParagraphLook kQuotation = {14, 14, 65, 0, 1};
constexpr ParagraphLook kTabbed = {9, 9, 71, 0, 2};
constexpr ParagraphLook kTableRow = {9, 9, 71, 0, 3};

struct Slot {
  std::uint64_t offset, length;
  ParagraphLook look;
};

// The body as it is made, a piece at a time, with the paragraph table that describes it: each
// paragraph ends with end(), which writes its zero byte and its slot.
class Body {
 public:
  Body(std::uint64_t start, std::uint64_t length) : start_(start), end_(start + length) {}
  std::string text;  // the piece being made

  void end(const ParagraphLook& look) {
    text += '\0';
    const std::uint64_t offset = pieceStart_ + paragraphStart_;
    // Paragraphs past the body's end are cut off, and a body of more paragraphs than a table
    // can count gets none.
    if (offset < end_ && !tooMany_) {
      slots_.push_back(Slot{offset, text.size() - paragraphStart_, look});
      if (slots_.size() > kMaxTableParagraphs) {
        tooMany_ = true;
        slots_ = {};
      }
    }
    paragraphStart_ = text.size();
  }
  // The piece has been written out; the next one follows it.
  void nextPiece() {
    pieceStart_ += text.size();
    text.clear();
    paragraphStart_ = 0;
  }
  // The paragraph table, for a body cut at its length: the last paragraph ends there.
  std::string paragraphTable(std::uint64_t headerLength, std::uint64_t footerLength) {
    if (tooMany_) return {};
    if (!slots_.empty()) slots_.back().length = end_ - slots_.back().offset;
    const std::uint64_t used = 2 + slots_.size();
    std::string table;
    putU16(table, kSlotSize);
    putU16(table, 8);  // the granularity by which Quill grows the table
    putU16(table, used);
    putU16(table, used);
    // Slot 0 holds leftover bytes in Quill's own files; slots 1 and 2 are the header and footer.
    table += "\xFF\xFF\xFF\xFF";
    table.append(kSlotSize - 4, '\0');
    putSlot(table, Slot{kFileHeaderSize, headerLength, kPlain});
    putSlot(table, Slot{kFileHeaderSize + headerLength, footerLength, kPlain});
    for (const Slot& slot : slots_) putSlot(table, slot);
    return table;
  }

 private:
  static void putSlot(std::string& table, const Slot& slot) {
    putU32(table, slot.offset);
    putU16(table, slot.length);
    table += '\0';
    table += static_cast<char>(slot.look.left);
    table += static_cast<char>(slot.look.indent);
    table += static_cast<char>(slot.look.right);
    table += static_cast<char>(slot.look.justification);
    table += static_cast<char>(slot.look.tabTable);
    putU16(table, 1);
  }
  std::uint64_t start_, end_;
  std::uint64_t pieceStart_ = start_;
  std::size_t paragraphStart_ = 0;
  std::vector<Slot> slots_;
  bool tooMany_ = false;
};

void appendWord(std::string& out, SplitMix64& random) {
  if (random.below(12) == 0) out += kOddBytes[random.below(kOddBytes.size())];
  out += kWords[random.below(kWords.size())];
  if (random.below(10) == 0) out += random.below(2) ? ',' : '.';
}

// One paragraph: 5 to 120 words, sometimes opened by tabs, sometimes styled, ended by a zero;
// its look picked by `looks`, so that the text is the same whatever the tables say.
void appendParagraph(Body& body, SplitMix64& random, SplitMix64& looks) {
  std::string& out = body.text;
  const bool tabbed = random.below(4) == 0;
  if (tabbed) out.append(1 + random.below(3), '\t');
  const unsigned words = 5 + random.below(116);
  for (unsigned i = 0; i < words; ++i) {
    if (i > 0) out += random.below(20) == 0 ? '\t' : ' ';
    appendWord(out, random);
  }
  out += '.';
  const unsigned look = looks.below(8);
  body.end(tabbed ? kTabbed : look == 0 ? kCentred : look == 1 ? kQuotation : kJustified);
  if (random.below(3) == 0) body.end(kPlain);  // an empty line between paragraphs
}

// A line of one kind of byte, when the body is not text.
void appendKindLine(Body& body, QuillBodyKind kind, SplitMix64& random, SplitMix64& looks) {
  std::string& out = body.text;
  switch (kind) {
    case QuillBodyKind::EmptyLines: break;
    case QuillBodyKind::QlCharacters:
      for (int i = 0; i < 80; ++i) out += static_cast<char>(0x80 + random.below(64));
      break;
    case QuillBodyKind::ControlCodes:
      for (int i = 0; i < 80; ++i) out += static_cast<char>(0x0E + random.below(18));
      break;
    case QuillBodyKind::Text:
    case QuillBodyKind::Formatted: appendParagraph(body, random, looks); return;
  }
  body.end(kPlain);
}

// --- the sections of a Formatted body ---

constexpr unsigned kProsePerSection = 5;
constexpr unsigned kRowsPerSection = 3;
// Page break, title, empty line, prose, quotation, rows, empty line.
constexpr unsigned kParagraphsPerSection = 3 + kProsePerSection + 1 + kRowsPerSection + 1;
// Fewer sections than the table could count, for the body's last one, which is cut.
constexpr std::uint64_t kMaxSections = kMaxTableParagraphs / kParagraphsPerSection - 8;

// Words until the paragraph holds about `bytes` bytes, at least five.
void appendWords(std::string& out, SplitMix64& random, std::uint64_t bytes) {
  const std::size_t start = out.size();
  for (unsigned i = 0; i < 5 || out.size() - start < bytes; ++i) {
    if (i > 0) out += random.below(25) == 0 ? '\t' : ' ';
    appendWord(out, random);
  }
  out += '.';
}

// One section. Its prose paragraphs hold about `proseBytes` each (5 to 120 words when that is
// less), so that the body holds no more sections than the table can count.
void appendSection(Body& body, SplitMix64& random, std::uint64_t proseBytes, bool first) {
  std::string& out = body.text;
  if (!first) {
    out += '\x0C';
    body.end(kPlain);
  }
  out += '\x0F';
  appendWords(out, random, 10 + random.below(20));
  out += '\x0F';
  body.end(kCentred);
  body.end(kPlain);
  for (unsigned p = 0; p < kProsePerSection; ++p) {
    const std::uint64_t words = (5 + random.below(116)) * 7;
    appendWords(out, random, std::max(words, proseBytes * (3 + random.below(3)) / 4));
    body.end(kJustified);
  }
  out += '\x10';
  appendWords(out, random, 60 + random.below(200));
  out += '\x10';
  body.end(kQuotation);
  for (unsigned r = 0; r < kRowsPerSection; ++r) {
    out += kWords[random.below(kWords.size())];
    out += '\t';
    out += kWords[random.below(kWords.size())];
    out += '\t';
    out += kWords[random.below(kWords.size())];
    out += "\t\x60" + std::to_string(random.below(100000)) + "." + std::to_string(10 + random.below(90));
    body.end(kTableRow);
  }
  body.end(kPlain);
}

// The layout table: a page of `pageLength` lines (66 an A4 page, 0 one endless page), the header and
// footer centred, the header bold, and three tab tables: every ten columns, every five, and one
// stop of each kind.
std::string layoutTable(int pageLength) {
  std::string tabs;
  const auto addTable = [&tabs](int number, const std::vector<std::pair<int, int>>& stops) {
    tabs += static_cast<char>(number);
    tabs += static_cast<char>(2 + 2 * stops.size());
    for (const auto& [column, kind] : stops) {
      tabs += static_cast<char>(column);
      tabs += static_cast<char>(kind);
    }
  };
  std::vector<std::pair<int, int>> tens, fives;
  for (int column = 9; column <= 69; column += 10) tens.emplace_back(column, 0);
  for (int column = 9; column <= 69; column += 5) fives.emplace_back(column, 0);
  addTable(1, tens);
  addTable(2, fives);
  addTable(3, {{9, 0}, {30, 1}, {48, 2}, {64, 3}});  // left, centre, right, decimal
  tabs += '\0';

  std::string table;
  table += '\x03';   // bottom margin
  table += '\0';     // 80 columns on the screen
  table += '\0';     // line gap
  table += static_cast<char>(pageLength);
  table += '\x01';   // first page number
  table += '\0';     // colour of the type
  table += '\x06';   // top margin
  table += '\0';
  putU16(table, 0);  // word count
  putU16(table, tabs.size());
  putU16(table, tabs.size());
  table += "\x02\x02\x02\x02\x01";  // header and footer centred, their margins, the header bold
  table += '\0';
  return table + tabs;
}

}  // namespace

void writeQuillDocument(std::ostream& out, const QuillGeneratorOptions& options) {
  constexpr std::uint64_t kMaxBody = (std::uint64_t{1} << 31) - 512;
  if (options.bodyBytes > kMaxBody) throw std::invalid_argument("body too long for a Quill file");
  if (options.body == QuillBodyKind::Formatted && options.bodyBytes > kMaxFormattedBody)
    throw std::invalid_argument("a formatted body holds at most 80M, which one paragraph table describes");
  if (options.header.size() > 118 || options.footer.size() > 118 ||
      options.header.find('\0') != std::string::npos || options.footer.find('\0') != std::string::npos)
    throw std::invalid_argument("a caption holds at most 118 bytes and no zero byte");
  if (options.pageLength < 0 || options.pageLength > 255)
    throw std::invalid_argument("a page length is one byte, 0 to 255");

  const std::uint64_t headerLength = options.header.size() + 1, footerLength = options.footer.size() + 1;
  const std::uint64_t bodyStart = kFileHeaderSize + headerLength + footerLength;
  const std::uint64_t textEnd = bodyStart + options.bodyBytes;
  std::string preamble;
  preamble.reserve(bodyStart);
  preamble += std::string("\x00\x14vrm1qdf0", 10);
  putU32(preamble, textEnd);
  preamble.append(6, '\0');  // the table lengths, known once the body is made
  preamble += options.header + '\0' + options.footer + '\0';
  out.write(preamble.data(), static_cast<std::streamsize>(preamble.size()));

  // The body in pieces of about 1 MB, so that memory stays small for a document of any size;
  // its last byte ends a line, so that all of the text counts.
  SplitMix64 random(options.seed);
  SplitMix64 looks(options.seed ^ 0x5DEECE66Dull);
  Body body(bodyStart, options.bodyBytes);
  const std::uint64_t proseBytes = options.bodyBytes / (kMaxSections * kProsePerSection);
  bool firstSection = true;
  std::uint64_t left = options.bodyBytes;
  while (left > 0) {
    while (body.text.size() < (1u << 20)) {
      if (options.body == QuillBodyKind::Formatted) {
        appendSection(body, random, proseBytes, firstSection);
        firstSection = false;
      } else {
        appendKindLine(body, options.body, random, looks);
      }
    }
    std::string& chunk = body.text;
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    left -= size;
    if (left == 0) chunk[size - 1] = '\0';
    out.write(chunk.data(), static_cast<std::streamsize>(size));
    body.nextPiece();
  }

  // The tables after the text, and the lengths in the file header that find them. Quill's files
  // end in slack, up to 2,048 bytes and then to a multiple of 512.
  const std::string paragraphs = body.paragraphTable(headerLength, footerLength);
  std::string freeSpace;
  putU16(freeSpace, 6);
  putU16(freeSpace, 4);
  putU16(freeSpace, 0);
  putU16(freeSpace, 0);
  freeSpace.append(6, '\0');
  const std::string layout = layoutTable(options.pageLength);
  std::string tables = paragraphs + freeSpace + layout;
  const std::uint64_t fileSize = textEnd + tables.size();
  const std::uint64_t padded = std::max<std::uint64_t>(2048, (fileSize + 511) / 512 * 512);
  tables.append(static_cast<std::size_t>(padded - fileSize), '\0');
  out.write(tables.data(), static_cast<std::streamsize>(tables.size()));

  std::string lengths;
  putU16(lengths, paragraphs.size());
  putU16(lengths, freeSpace.size());
  putU16(lengths, layout.size());
  out.seekp(14);
  out.write(lengths.data(), static_cast<std::streamsize>(lengths.size()));
  out.seekp(0, std::ios::end);
}
