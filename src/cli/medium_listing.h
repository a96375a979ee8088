#pragma once
// --list: the files of each QL medium (floppy image, QXL.WIN, microdrive cartridge, zip), one a
// line, and after a zip's the files of each medium it holds.
#include <string>

#include "options.h"

class QlMedium;

// Lists every file of `options` (the deleted ones when it asks for them); false when any could
// not be opened as a medium or listed whole (the messages printed).
bool listMedia(const Options& options);

// Says what was wrong with the medium `name` as warnings, and, when the run asked for `deleted`
// files, that a kind of medium that lists none gives none; false, with one more line that says
// so, when its listing may lack files, which a run must not take for success.
bool sayProblems(const std::string& name, const QlMedium& medium, bool deleted);
