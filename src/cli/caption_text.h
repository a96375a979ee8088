#pragma once
// How --info shows a caption: as UTF-8 that a terminal can show, each byte as the QL character
// it stands for, and every byte that has no visible character escaped (\xNN), so that neither a
// control code nor a key code of a damaged caption reaches the terminal.
#include <string>
#include <string_view>

std::string captionText(std::string_view caption);
