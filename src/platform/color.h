#pragma once
// Colours as the desktop platform stores them: a 32-bit value with red in the low byte, then
// green, then blue; or, with the top bit set, a system colour code that stands for whatever the
// running system uses for that role.
#include <cstdint>

using TColor = std::uint32_t;

inline constexpr TColor clWindowText = 0x80000008;
inline constexpr TColor clBtnFace = 0x8000000F;
inline constexpr TColor clWindow = 0x80000005;
inline constexpr TColor clBlack = 0x00000000;
inline constexpr TColor clBlue = 0x00FF0000;
inline constexpr TColor clRed = 0x000000FF;

inline constexpr bool isSystemColor(TColor c) { return (c & 0x80000000u) != 0; }
