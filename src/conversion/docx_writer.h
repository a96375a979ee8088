#pragma once
// The document as an Office Open XML word-processing file (.docx): a zip package with
// [Content_Types].xml, the relationships, word/document.xml, word/styles.xml and a header and a
// footer part with a PAGE field where Quill printed "nnn".
#include "formatted_output.h"

void WriteDocx(const QuillDocument& document, const FormatOptions& options, const DataSink& sink);
