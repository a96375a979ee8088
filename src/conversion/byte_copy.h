#pragma once
// Copies of a few bytes (a word, the blanks before it) without a call: the laid-out pages and
// their text copy millions of them, and a call to the library's copy costs more than the bytes.
#include <cstdint>
#include <cstring>
#include <string_view>

// The `size` bytes at `from` (from one to two blocks of `Block`) copied as two blocks that overlap
// where they are fewer than two.
template <typename Block>
void copyTwoBlocks(char* to, const char* from, std::size_t size) {
  Block head, tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + size - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + size - sizeof tail, &tail, sizeof tail);
}

// `text` copied to `to`; where the copy ends.
inline char* copyBytes(char* to, std::string_view text) {
  const std::size_t size = text.size();
  if (size > 16) {
    std::memcpy(to, text.data(), size);
  } else if (size >= 8) {
    copyTwoBlocks<std::uint64_t>(to, text.data(), size);
  } else if (size >= 4) {
    copyTwoBlocks<std::uint32_t>(to, text.data(), size);
  } else {
    for (std::size_t i = 0; i < size; ++i) to[i] = text[i];
  }
  return to + size;
}

// `count` blanks at `to`, where there is room for at least 16; where they end.
inline char* fillBlanks(char* to, std::size_t count) {
  static constexpr char kBlanks[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::memcpy(to, kBlanks, 16);
  if (count > 16) std::memset(to + 16, ' ', count - 16);
  return to + count;
}
