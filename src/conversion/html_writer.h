#pragma once
// The document as one self-contained HTML5 file in UTF-8: paragraphs with b, u, sub and sup, a
// small style sheet for the margins, alignment and page breaks, and the page header and footer
// at the top and the bottom (their "nnn" as it stands: a web page has no page numbers).
#include "formatted_output.h"

void WriteHtml(const QuillDocument& document, const FormatOptions& options, const DataSink& sink);
