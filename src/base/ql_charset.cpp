#include "ql_charset.h"

#include <array>

#include "text_encoding.h"

namespace {

// 0x80 to 0xBF: the QL's accented letters, Greek letters, signs and arrows.
constexpr char32_t kHigh[64] = {
    0x00E4, 0x00E3, 0x00E5, 0x00E9, 0x00F6, 0x00F5, 0x00F8, 0x00FC,  // 0x80
    0x00E7, 0x00F1, 0x00E6, 0x0153, 0x00E1, 0x00E0, 0x00E2, 0x00EB,  // 0x88
    0x00E8, 0x00EA, 0x00EF, 0x00ED, 0x00EC, 0x00EE, 0x00F3, 0x00F2,  // 0x90
    0x00F4, 0x00FA, 0x00F9, 0x00FB, 0x00DF, 0x00A2, 0x00A5, 0x0060,  // 0x98
    0x00C4, 0x00C3, 0x00C5, 0x00C9, 0x00D6, 0x00D5, 0x00D8, 0x00DC,  // 0xA0
    0x00C7, 0x00D1, 0x00C6, 0x0152, 0x03B1, 0x03B4, 0x03B8, 0x03BB,  // 0xA8
    0x00B5, 0x03C0, 0x03C6, 0x00A1, 0x00BF, 0x20AC, 0x00A7, 0x00A4,  // 0xB0
    0x00AB, 0x00BB, 0x00B0, 0x00F7, 0x2190, 0x2192, 0x2191, 0x2193,  // 0xB8
};

constexpr char32_t characterOf(unsigned byte) {
  if (byte < 32) return 0;
  if (byte >= 0xC0) return byte;  // Latin-1, from another machine
  if (byte == 0x60) return 0x00A3;  // the pound sign; the grave accent is 0x9F
  if (byte == 0x7F) return 0x00A9;
  if (byte < 0x80) return byte;
  return kHigh[byte - 0x80];
}

}  // namespace

std::array<QlUtf8, 256> makeUtf8Table(char32_t (*characters)(unsigned char)) {
  std::array<QlUtf8, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::string utf8;
    if (const char32_t c = characters(static_cast<unsigned char>(byte))) appendUtf8(utf8, c);
    // At most three bytes; the bound also tells the compiler the copy stays inside `bytes`.
    for (std::size_t i = 0; i < utf8.size() && i < sizeof table[byte].bytes; ++i) table[byte].bytes[i] = utf8[i];
    table[byte].size = static_cast<unsigned char>(utf8.size());
  }
  return table;
}

char32_t qlCharacter(unsigned char byte) { return characterOf(byte); }

const std::array<QlUtf8, 256>& qlUtf8Table() {
  static const std::array<QlUtf8, 256> table = makeUtf8Table(qlCharacter);
  return table;
}

std::string_view qlCharacterUtf8(unsigned char byte) {
  const QlUtf8& character = qlUtf8Table()[byte];
  return {character.bytes, character.size};
}

std::string captionToUtf8(std::string_view bytes, const std::array<QlUtf8, 256>& characters) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32)
      text += c;
    else
      text.append(characters[byte].bytes, characters[byte].size);
  }
  return text;
}

std::string qlCaptionToUtf8(std::string_view bytes) { return captionToUtf8(bytes, qlUtf8Table()); }
