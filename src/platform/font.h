#pragma once
// A font as the desktop platform describes it: face, character height in pixels, style,
// character set, pitch and colour. QFont has no character set or pitch, and the stored settings
// keep the platform's 60-byte font record, so the program holds fonts in this form and makes a
// QFont from it only where text is drawn.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "color.h"

enum class TFontPitch : std::uint8_t { Default = 0, Fixed = 1, Variable = 2 };

struct TFontStyles {
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  friend bool operator==(const TFontStyles&, const TFontStyles&) = default;
};

inline constexpr std::uint8_t DEFAULT_CHARSET = 1;
inline constexpr std::size_t LogFontSize = 60;
using TLogFontRecord = std::array<std::uint8_t, LogFontSize>;

struct TFont {
  std::string Name = "MS Sans Serif";  // face name, at most 31 characters
  int Height = 11;                     // character height in pixels
  TFontStyles Style;
  std::uint8_t Charset = DEFAULT_CHARSET;
  TFontPitch Pitch = TFontPitch::Default;
  TColor Color = clWindowText;
  // The record this font was made from, when it came from stored settings: saved back
  // unchanged until another font replaces this one.
  std::optional<TLogFontRecord> Record;

  friend bool operator==(const TFont&, const TFont&) = default;
};
