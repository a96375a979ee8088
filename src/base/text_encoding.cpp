/*
 * Converts between code points, UTF-8 and Windows-1252. Both the validity check and the conversion
 * to Windows-1252 walk the text through nextUtf8, which moves forward by at least one byte each
 * call, so their loops end on malformed input too. They tell a decoding failure from a real U+FFFD
 * by the distance moved: one byte against three.
 */
#include "text_encoding.h"

#include <algorithm>
#include <iterator>

namespace {

// 0x80 to 0x9F of Windows-1252; 0 where the code page leaves a byte undefined. 0xA0 to 0xFF are
// the Latin-1 characters of the same number.
constexpr char32_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Gives -1 for a character without a byte, which includes U+0080 to U+009F. U+2019 is found at
// index 18 and gives 0x92.
int windows1252Byte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  const auto* found = std::find(std::begin(kWindows1252High), std::end(kWindows1252High), c);
  if (c != 0 && found != std::end(kWindows1252High))
    return 0x80 + static_cast<int>(found - std::begin(kWindows1252High));
  return -1;
}

}  // namespace

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// `position` must be below text.size(), as the lead byte is read unchecked.
char32_t nextUtf8(std::string_view text, std::size_t& position) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(position);
  std::size_t size = 0;
  char32_t c = 0, minimum = 0;
  if (lead < 0x80) {
    ++position;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, c = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, c = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, c = lead & 0x07, minimum = 0x10000;
  }
  // Size is still 0 for a stray continuation byte, for 0xC0 and 0xC1 (only overlong forms) and
  // from 0xF5 up.
  if (size == 0 || position + size > text.size()) {
    ++position;
    return kReplacementCharacter;
  }
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(position + i) & 0xC0) != 0x80) {
      // Moving one byte keeps what follows: E2 41 gives U+FFFD, then "A".
      ++position;
      return kReplacementCharacter;
    }
    c = c << 6 | (byte(position + i) & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below its minimum of 0x800,
  // and F4 90 80 80 to 0x110000.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++position;
    return kReplacementCharacter;
  }
  position += size;
  return c;
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t start = position;
    if (nextUtf8(text, position) == kReplacementCharacter && position - start != 3) return false;
    // U+FFFD itself is three bytes long; anything shorter that decodes to it was malformed.
  }
  return true;
}

std::string utf8ToWindows1252(std::string_view text, std::size_t& replaced) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t start = position;
    const char32_t c = nextUtf8(text, position);
    const bool malformed = c == kReplacementCharacter && position - start != 3;
    const int byte = malformed ? -1 : windows1252Byte(c);
    if (byte < 0) {
      bytes += '?';
      ++replaced;
    } else {
      bytes += static_cast<char>(byte);
    }
  }
  return bytes;
}
