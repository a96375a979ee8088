#pragma once
// The text encodings the program writes and reads: UTF-8, which the core holds and text files
// are written in, and Windows-1252, which the batch converter can write for older software.
#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Appends the UTF-8 form of `c` (a Unicode scalar value).
void appendUtf8(std::string& out, char32_t c);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

// The next character of `text` from `position`, which moves past it; U+FFFD for a byte that
// starts no well-formed character (the position then moves by one byte).
char32_t nextUtf8(std::string_view text, std::size_t& position);

// UTF-8 text as Windows-1252. A character the code page cannot hold becomes "?", and `replaced`
// grows by one for each.
std::string utf8ToWindows1252(std::string_view text, std::size_t& replaced);
