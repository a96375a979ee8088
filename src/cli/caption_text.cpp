#include "caption_text.h"

#include <algorithm>
#include <cstdio>

#include "ql_charset.h"

namespace {

void appendEscape(std::string& out, unsigned char byte) {
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02x", byte);
  out += escape;
}

}  // namespace

std::string captionText(std::string_view caption) {
  std::string out;
  for (const char c : caption) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\' || byte == '"') {
      out += '\\';
      out += c;
    } else if (const std::string_view character = qlCharacterUtf8(byte); !character.empty()) {
      out += character;
    } else {
      appendEscape(out, byte);
    }
  }
  return out;
}

std::string terminalText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    std::size_t size = length;
    for (std::size_t k = 1; k < length; ++k)
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) size = 0;
    // U+0080 to U+009F, the C1 controls, are two bytes starting with 0xC2.
    const bool control = lead < 32 || lead == 127 ||
                         (size == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (size == 0 || control) {
      const std::size_t escaped = std::max<std::size_t>(size, 1);
      for (std::size_t k = 0; k < escaped; ++k) appendEscape(out, static_cast<unsigned char>(text[i + k]));
      i += escaped;
    } else {
      out.append(text.substr(i, size));
      i += size;
    }
  }
  return out;
}
