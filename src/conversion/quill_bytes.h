#pragma once
// What a byte of a Quill text does, for both readers of the text: the plain reader, which makes
// lines of it, and the document reader, which also keeps the formatting. One table, so that the
// two always agree on which bytes end a line, which are text and which are dropped.
#include <array>

// What a body byte does to the current line: dropped, kept as it is (tab and the ASCII
// characters), ended, or decoded into the UTF-8 of its QL character. The two kinds that store at
// most the byte itself come first, so that one comparison separates plain text from the rest.
enum : unsigned char { kDrop = 0, kKeep = 1, kEndLine = 2, kDecode = 3 };

extern const std::array<unsigned char, 256> kByteKinds;

// The bytes the plain text drops that carry formatting.
enum QuillControl : unsigned char {
  kTab = 0x09,
  kPageBreak = 0x0C,
  kBoldToggle = 0x0F,
  kUnderlineToggle = 0x10,
  kSubscriptToggle = 0x11,
  kSuperscriptToggle = 0x12,
  kItalicToggle = 0x13,
  kSoftHyphen = 0x1E,
};
