#pragma once
// How the batch converter shows what comes from a file. --info shows a caption as UTF-8 that a
// terminal can show, each byte as the character it stands for on the machine that wrote it (the
// QL or the PC), and every control byte escaped (\xNN), so that no control code of a damaged
// caption reaches the terminal.
#include <string>
#include <string_view>

#include "quill_bytes.h"

std::string captionText(std::string_view caption, QuillMachine machine);

// A file name, or a message holding one, as it may reach a terminal: the UTF-8 characters as they
// are, but every control character (C0, DEL and C1, which start terminal escape sequences) and
// every byte that is not part of a well-formed UTF-8 character escaped as \xNN.
std::string terminalText(std::string_view text);
