#pragma once
// The document as one self-contained HTML5 file in UTF-8: paragraphs with b, u, sub and sup, a
// small style sheet for the margins, alignment and page breaks, and the page header and footer
// twice: once at the top and the bottom of the screen, their "nnn" the first page's number (a
// screen has no pages), and on every printed page, where the browser puts the page's number in
// its place.
#include <string_view>

#include "formatted_output.h"

void WriteHtml(const QuillDocument& document, const FormatOptions& options, const DataSink& sink);

// Several documents as one page, for a stream of them (the converter's -c of several): the page's
// start, titled `title`; then each document in a section of its own, headed by its title, its
// header and footer once at its top and bottom, and its paragraphs' margins on them (the style
// sheet is written before the documents are known); then the end.
void WriteHtmlPageStart(std::string_view title, const FormatOptions& options, const DataSink& sink);
void WriteHtmlSection(const QuillDocument& document, const FormatOptions& options, const DataSink& sink);
void WriteHtmlPageEnd(const DataSink& sink);
