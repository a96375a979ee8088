#pragma once
// Code page 437, the character set of the IBM PC, in which Quill for MS-DOS wrote its documents.
// Codes 32 to 126 are ASCII; 127 is the PC's house sign; 128 to 255 its accented letters, Greek
// letters, line drawing and signs. Codes 0 to 31 are Quill's control codes in a PC document as in
// a QL one, so they are no characters here.
#include <array>

#include "ql_charset.h"

// The Unicode character of a PC byte, or 0 for the control codes 0 to 31.
char32_t cp437Character(unsigned char byte);

// The UTF-8 of every byte, in the form of the QL's table.
const std::array<QlUtf8, 256>& cp437Utf8Table();
