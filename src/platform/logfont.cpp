/*
 * Converts between the 60 bytes and a TFont in two steps, with TLogFont as the middle form: the
 * encode and decode pair only moves fields to and from fixed offsets, while logFontOf and
 * fontFromLogFont interpret them. A font read from a record carries that record along, and
 * logFontOf returns it before looking at the other fields. Code that changes such a font must
 * therefore clear Record for the change to reach the saved bytes.
 */
#include "logfont.h"

#include <algorithm>
#include <cstdlib>

namespace {

void put32(TLogFontRecord& r, std::size_t at, std::int32_t value) {
  // The lowest byte goes first whatever the host's byte order: -11 becomes F5 FF FF FF.
  const auto u = std::uint32_t(value);
  for (std::size_t i = 0; i < 4; ++i) r[at + i] = std::uint8_t(u >> (8 * i));
}

std::int32_t get32(const TLogFontRecord& r, std::size_t at) {
  std::uint32_t u = 0;
  for (std::size_t i = 0; i < 4; ++i) u |= std::uint32_t(r[at + i]) << (8 * i);
  return std::int32_t(u);
}

}  // namespace

TLogFontRecord encodeLogFont(const TLogFont& f) {
  TLogFontRecord r{};
  put32(r, 0, f.lfHeight);
  put32(r, 4, f.lfWidth);
  put32(r, 8, f.lfEscapement);
  put32(r, 12, f.lfOrientation);
  put32(r, 16, f.lfWeight);
  r[20] = f.lfItalic;
  r[21] = f.lfUnderline;
  r[22] = f.lfStrikeOut;
  r[23] = f.lfCharSet;
  r[24] = f.lfOutPrecision;
  r[25] = f.lfClipPrecision;
  r[26] = f.lfQuality;
  r[27] = f.lfPitchAndFamily;
  std::copy(f.lfFaceName.begin(), f.lfFaceName.end(), r.begin() + 28);
  return r;
}

TLogFont decodeLogFont(const TLogFontRecord& r) {
  TLogFont f;
  f.lfHeight = get32(r, 0);
  f.lfWidth = get32(r, 4);
  f.lfEscapement = get32(r, 8);
  f.lfOrientation = get32(r, 12);
  f.lfWeight = get32(r, 16);
  f.lfItalic = r[20];
  f.lfUnderline = r[21];
  f.lfStrikeOut = r[22];
  f.lfCharSet = r[23];
  f.lfOutPrecision = r[24];
  f.lfClipPrecision = r[25];
  f.lfQuality = r[26];
  f.lfPitchAndFamily = r[27];
  // The 32 bytes from offset 28 on fill the name exactly, with no terminator guaranteed.
  std::copy(r.begin() + 28, r.end(), f.lfFaceName.begin());
  return f;
}

TLogFontRecord logFontOf(const TFont& font) {
  if (font.Record) return *font.Record;
  TLogFont f;
  f.lfHeight = -font.Height;
  f.lfWeight = font.Style.Bold ? BoldWeight : NormalWeight;
  f.lfItalic = font.Style.Italic;
  f.lfUnderline = font.Style.Underline;
  f.lfStrikeOut = font.Style.StrikeOut;
  f.lfCharSet = font.Charset;
  f.lfPitchAndFamily = std::uint8_t(font.Pitch);
  // At most 31 characters, so that the name always ends in a zero.
  const std::size_t length = std::min(font.Name.find('\0'), f.lfFaceName.size() - 1);
  // Without a zero in the name, find gives npos and length is 31; the second min then stops a
  // shorter name at its own end, as 13 for "MS Sans Serif".
  std::copy_n(font.Name.begin(), std::min(length, font.Name.size()), f.lfFaceName.begin());
  return encodeLogFont(f);
}

TFont fontFromLogFont(const TLogFontRecord& record, TColor color) {
  const TLogFont f = decodeLogFont(record);
  TFont font;
  // A hand-edited record may hold no zero in its name: the name then ends after 31 characters,
  // inside the record.
  const auto* face = f.lfFaceName.data();
  font.Name.assign(face, std::find(face, face + f.lfFaceName.size() - 1, '\0'));
  // Negative is the character height; positive the cell height, which we take as the nearest we
  // have; 0 leaves the default.
  if (f.lfHeight != 0) {
    // Widened first, because the lowest 32-bit value has no positive counterpart in 32 bits.
    const long long height = std::llabs(static_cast<long long>(f.lfHeight));
    font.Height = int(std::min<long long>(height, MaxFontHeight));
  }
  font.Style.Bold = f.lfWeight >= BoldWeight;
  font.Style.Italic = f.lfItalic == 1;
  font.Style.Underline = f.lfUnderline == 1;
  font.Style.StrikeOut = f.lfStrikeOut == 1;
  font.Charset = f.lfCharSet;
  // The high four bits are ignored: 0x22 gives Variable, while 0 or 3 gives Default.
  switch (f.lfPitchAndFamily & 0x0F) {
    case 1: font.Pitch = TFontPitch::Fixed; break;
    case 2: font.Pitch = TFontPitch::Variable; break;
    default: font.Pitch = TFontPitch::Default; break;
  }
  font.Color = color;
  font.Record = record;
  return font;
}
