#include "quill_generator.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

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

void putU32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

// One paragraph: 5 to 120 words, sometimes opened by tabs, sometimes styled, ended by a zero.
void appendParagraph(std::string& out, SplitMix64& random) {
  if (random.below(4) == 0) out.append(1 + random.below(3), '\t');
  const unsigned words = 5 + random.below(116);
  for (unsigned i = 0; i < words; ++i) {
    if (i > 0) out += random.below(20) == 0 ? '\t' : ' ';
    if (random.below(12) == 0) out += kOddBytes[random.below(kOddBytes.size())];
    out += kWords[random.below(kWords.size())];
    if (random.below(10) == 0) out += random.below(2) ? ',' : '.';
  }
  out += '.';
  out += '\0';
  if (random.below(3) == 0) out += '\0';  // an empty line between paragraphs
}

// A line of one kind of byte, when the body is not text.
void appendKindLine(std::string& out, QuillBodyKind kind, SplitMix64& random) {
  switch (kind) {
    case QuillBodyKind::EmptyLines: out += '\0'; return;
    case QuillBodyKind::QlCharacters:
      for (int i = 0; i < 80; ++i) out += static_cast<char>(0x80 + random.below(64));
      break;
    case QuillBodyKind::ControlCodes:
      for (int i = 0; i < 80; ++i) out += static_cast<char>(0x0E + random.below(18));
      break;
    case QuillBodyKind::Text: appendParagraph(out, random); return;
  }
  out += '\0';
}

}  // namespace

void writeQuillDocument(std::ostream& out, const QuillGeneratorOptions& options) {
  constexpr std::uint64_t kMaxBody = (std::uint64_t{1} << 31) - 512;
  if (options.bodyBytes > kMaxBody) throw std::invalid_argument("body too long for a Quill file");
  if (options.header.size() > 118 || options.footer.size() > 118 ||
      options.header.find('\0') != std::string::npos || options.footer.find('\0') != std::string::npos)
    throw std::invalid_argument("a caption holds at most 118 bytes and no zero byte");

  const std::uint64_t bodyStart = 20 + options.header.size() + 1 + options.footer.size() + 1;
  std::string preamble("\x00\x14vrm1qdf0", 10);
  putU32(preamble, static_cast<std::uint32_t>(bodyStart + options.bodyBytes));
  preamble += std::string("\x00\x26\x00\x58\x00\x70", 6);
  preamble += options.header + '\0' + options.footer + '\0';
  out.write(preamble.data(), static_cast<std::streamsize>(preamble.size()));

  // The body in pieces of about 1 MB, so that memory stays small for a document of any size;
  // its last byte ends a line, so that all of the text counts.
  SplitMix64 random(options.seed);
  std::string chunk;
  std::uint64_t left = options.bodyBytes;
  while (left > 0) {
    chunk.clear();
    while (chunk.size() < (1u << 20)) appendKindLine(chunk, options.body, random);
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    left -= size;
    if (left == 0) chunk[size - 1] = '\0';
    out.write(chunk.data(), static_cast<std::streamsize>(size));
  }
  // Quill keeps its paragraph and layout tables after the text; these bytes stand in for them.
  const std::string tables(64, '\x01');
  out.write(tables.data(), static_cast<std::streamsize>(tables.size()));
}
