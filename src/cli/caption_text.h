#pragma once
// How --info shows a caption: as UTF-8 that a terminal can show, each byte read as the
// Windows-1252 character it stands for, and every byte that has no visible character escaped.
#include <string>
#include <string_view>

std::string captionText(std::string_view caption);
