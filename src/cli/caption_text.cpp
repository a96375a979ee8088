/*
 * Builds printable copies of file bytes in two ways, a table lookup per byte for captions and
 * UTF-8 decoding for names and messages, both falling back on one hex escape.
 */
#include "caption_text.h"

#include <cstdio>

#include "ql_charset.h"
#include "text_encoding.h"

namespace {

void appendEscape(std::string& out, unsigned char byte) {
  // Room for four characters and the terminating null: byte 0x1B gives \x1b.
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02x", byte);
  out += escape;
}

}  // namespace

std::string captionText(std::string_view caption, QuillMachine machine) {
  const std::array<QlUtf8, 256>& characters = characterTable(machine);
  std::string out;
  for (const char c : caption) {
    const auto byte = static_cast<unsigned char>(c);
    // Tested before the table, so that a backslash in the caption comes out doubled and differs
    // from the start of an escape.
    if (byte == '\\' || byte == '"') {
      out += '\\';
      out += c;
    } else if (characters[byte].size > 0) {
      out.append(characters[byte].bytes, characters[byte].size);
    } else {
      appendEscape(out, byte);
    }
  }
  return out;
}

std::string terminalText(std::string_view text) {
  std::string out;
  for (std::size_t position = 0; position < text.size();) {
    const std::size_t start = position;
    const char32_t c = nextUtf8(text, position);
    // A malformed byte decodes as U+FFFD in one byte; the character itself takes three.
    const bool malformed = c == kReplacementCharacter && position - start != 3;
    // C0, DEL and C1 (U+0080 to U+009F) start terminal escape sequences.
    const bool control = c < 32 || (c >= 0x7F && c < 0xA0);
    if (malformed || control) {
      // Escapes the bytes as stored, not the code point: U+0085, held as C2 85, gives \xc2\x85.
      for (std::size_t k = start; k < position; ++k) appendEscape(out, static_cast<unsigned char>(text[k]));
    } else {
      out.append(text.substr(start, position - start));
    }
  }
  return out;
}
