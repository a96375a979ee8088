#pragma once
// The platform's three-way text alignment, with its stored values.
#include <cstdint>

enum class TAlignment : std::uint8_t { Left = 0, Right = 1, Center = 2 };
