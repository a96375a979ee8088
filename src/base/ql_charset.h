#pragma once
// The character set of the Sinclair QL, in which every Quill document is written. This is the
// program's one table of it: the reader, the batch converter, the windows and the printing all
// decode document bytes through these functions.
//
// Codes 32 to 126 are ASCII except 0x60, which is the pound sign; 0x7F and 0x80 to 0xBF are the
// QL's own characters; 0 to 31 are Quill's control codes, no characters. 0xC0 to 0xFF are key
// codes on the QL, so a document holds them only where another machine's editor left them, and
// there they are Latin-1 characters (U+00C0 to U+00FF).
#include <array>
#include <string>
#include <string_view>

// The Unicode character of a QL byte, or 0 when the byte is no character (0 to 31).
char32_t qlCharacter(unsigned char byte);

// The same character as UTF-8 (one to three bytes); empty when the byte is no character.
std::string_view qlCharacterUtf8(unsigned char byte);

// The UTF-8 of every byte at once, for loops that decode a whole text: `size` bytes of `bytes`
// (0 for a byte that is no character). The array always holds four bytes, so a loop may copy
// all four and advance by `size`. The PC's code page has a table of the same form (cp437.h).
struct QlUtf8 {
  char bytes[4];
  unsigned char size;
};
const std::array<QlUtf8, 256>& qlUtf8Table();

// A header or footer caption as UTF-8 through a table such as qlUtf8Table(): every byte shows as
// its character and control bytes stay as they are.
std::string captionToUtf8(std::string_view bytes, const std::array<QlUtf8, 256>& characters);
std::string qlCaptionToUtf8(std::string_view bytes);

// The table of `characters` as UTF-8, for a character set given as a function.
std::array<QlUtf8, 256> makeUtf8Table(char32_t (*characters)(unsigned char));
