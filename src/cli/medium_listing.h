#pragma once
// --list: the files of each QL medium (floppy image, QXL.WIN, microdrive cartridge), one a line.
#include "options.h"

// Lists every file of `options`; false when any could not be opened as a medium (the messages
// printed).
bool listMedia(const Options& options);
