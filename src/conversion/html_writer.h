#pragma once
// The document as one self-contained HTML5 file in UTF-8: paragraphs with b, u, sub and sup, a
// small style sheet for the margins, alignment and page breaks, and the page header and footer
// twice: once at the top and the bottom of the screen, without their "nnn" (a screen has no page
// numbers), and on every printed page, where the browser puts the page's number in its place.
#include "formatted_output.h"

void WriteHtml(const QuillDocument& document, const FormatOptions& options, const DataSink& sink);
