#include "caption_text.h"

#include <cstdio>

#include "ql_charset.h"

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
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    }
  }
  return out;
}
