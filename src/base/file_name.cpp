/*
 * Copies the bytes unchanged between char and char8_t strings; std::filesystem::path does any
 * conversion of encoding.
 */
#include "file_name.h"

std::filesystem::path pathFromUtf8(std::string_view name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
