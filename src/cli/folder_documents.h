#pragma once
// Folders as documents of a run (-r): a FILE that is a folder stands for every Quill document and
// QL medium under it, told by their content, and its tree is mirrored under the output folder.
#include <string>

#include "options.h"

// Whether the FILE names a folder (links followed); never the standard input's "-".
bool isFolder(const std::string& file);

// Replaces each folder of `options.files` by the Quill documents and media under it, in the
// order of their names, a folder's before the next folder's; symbolic links are followed only
// where they lead inside the folder, and no folder is gone into twice (a link to a parent).
// Under -o DIR each document's output goes into the mirror of its folder, named after the
// folder given (docs/a/letter_doc into DIR/docs/a/), made when the run writes files (a folder
// that cannot be made is said, its documents left out and `ok` set false); without -o each goes
// beside its document. What is neither is counted in one line for each folder given, and the links left alone because
// they lead out of it in another. A folder
// that cannot be read is said and `ok` set false. Throws UsageError when -O names the output
// of a folder. Call once, before any thread starts.
void expandFolders(Options& options, bool& ok);

// The folder the output of a document found under a folder given goes in; null for a FILE
// given itself, or without -o.
const std::string* mirroredFolder(const std::string& file);
