#pragma once
// The platform's 60-byte font record (Windows' LOGFONTA, little-endian), which the settings keep
// as the value "Font", to and from our font description.
//
//   0 lfHeight  4 lfWidth  8 lfEscapement  12 lfOrientation  16 lfWeight   (signed 32-bit)
//  20 lfItalic  21 lfUnderline  22 lfStrikeOut  23 lfCharSet  24 lfOutPrecision
//  25 lfClipPrecision  26 lfQuality  27 lfPitchAndFamily                  (8-bit)
//  28 lfFaceName                                                          (32 characters)
#include <array>
#include <cstdint>

#include "font.h"

// The record's fields, for building one and for looking into one.
struct TLogFont {
  std::int32_t lfHeight = 0;  // negative: the character height in pixels
  std::int32_t lfWidth = 0;
  std::int32_t lfEscapement = 0;
  std::int32_t lfOrientation = 0;
  std::int32_t lfWeight = 0;
  std::uint8_t lfItalic = 0;
  std::uint8_t lfUnderline = 0;
  std::uint8_t lfStrikeOut = 0;
  std::uint8_t lfCharSet = 0;
  std::uint8_t lfOutPrecision = 0;
  std::uint8_t lfClipPrecision = 0;
  std::uint8_t lfQuality = 0;
  std::uint8_t lfPitchAndFamily = 0;
  std::array<char, 32> lfFaceName{};  // zero-terminated when it is shorter than 32 characters

  friend bool operator==(const TLogFont&, const TLogFont&) = default;
};

inline constexpr std::int32_t NormalWeight = 400;
inline constexpr std::int32_t BoldWeight = 700;
// Larger heights in a hand-edited record are taken as this, so that a text view can still draw.
inline constexpr int MaxFontHeight = 2048;

TLogFontRecord encodeLogFont(const TLogFont& fields);
TLogFont decodeLogFont(const TLogFontRecord& record);

// The record the platform gives for `font`: the record it was made from, unchanged, when it has
// one; otherwise the record of a font built from its face, height, style, character set and
// pitch (height negative, weight 700 or 400, the other numbers 0).
TLogFontRecord logFontOf(const TFont& font);

// The font the platform makes from a record, with `color`. It keeps the record, so that saving it
// gives back the same 60 bytes. Any bytes give a usable font: the face name stops at its first
// zero or after 31 characters; bold from weight 700; italic, underline and strike-out when their
// byte is 1; pitch from the low four bits; a height of 0 is the default height.
TFont fontFromLogFont(const TLogFontRecord& record, TColor color);

// The record a load reads the stored "Font" into: the record of the current font, so that a
// missing or short stored record leaves the rest of the font as it was.
inline TLogFontRecord fontRecordBeforeLoad(const TFont& current) { return logFontOf(current); }
