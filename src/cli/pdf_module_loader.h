#pragma once
// --to pdf through the PDF writer's module (pdf_module.h), loaded at the first PDF of a run and
// kept for the rest of it, so that the converter itself needs no Qt.
#include "formatted_output.h"

// Writes the document as a PDF, as page painting's WritePdf does, throwing what it throws: the
// sink's own exceptions as they are, std::bad_alloc, std::runtime_error. A module that is missing
// or cannot be loaded is a std::runtime_error naming the module's file and the reason.
void WritePdfThroughModule(const QuillDocument& document, const FormatOptions& options, const DataSink& sink);
