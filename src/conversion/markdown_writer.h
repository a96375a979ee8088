#pragma once
// The document as CommonMark: one Markdown paragraph for each paragraph, bold as **, underline,
// sub- and superscript as the inline HTML <u>, <sub> and <sup>, the header at the top and the
// footer at the bottom, their "nnn" the first page's number. Text that Markdown would read as markup is escaped; a soft hyphen is
// dropped (Markdown's readers break lines themselves) and a page break is an HTML block that
// asks for one.
#include "formatted_output.h"

void WriteMarkdown(const QuillDocument& document, const FormatOptions& options, const DataSink& sink);
