#pragma once
// File names travel through the program as UTF-8 bytes in std::string. These two turn them into
// the platform's own paths and back; going through char8_t makes non-ASCII names open on
// Windows too, where a plain char path would be taken in the ANSI code page.
#include <filesystem>
#include <string>
#include <string_view>

std::filesystem::path pathFromUtf8(std::string_view name);
std::string utf8FromPath(const std::filesystem::path& path);
