#pragma once
// The document as plain text laid out as its pages are (laid_out_pages.h), in columns of blanks:
// for a terminal, a printer of lines or an e-mail. Each page's lines from its first row (the top
// margin as empty lines) to its footer, the margins and indents as blanks, lines broken at the
// right margin, justified lines padded between their words, tabs taken to their stops; a form
// feed starts each page after the first. Lines end in CR LF, as in the plain text. A document of
// page length 0 is one page but for its own page breaks.
#include "formatted_output.h"

void WriteLaidOutText(const QuillDocument& document, const FormatOptions& options, const DataSink& sink);
