#pragma once
// Several documents on one output as one PDF (the converter's -c): each written after the ones
// before, the first starting the file; each starts on a page of its own, numbers its pages as it
// does alone and has an outline entry named as the options' title names it. The calls come one
// after another from one thread, each with a sink of its own; the file between them is kept here,
// for the rest of the run.
#include "formatted_output.h"

// The document added to the PDF of several, started with it when it is the first. A document that
// fails leaves no PDF to go on with: the ones after it are refused.
void writePdfOfSeveral(const QuillDocument& document, const FormatOptions& options, const DataSink& sink);
// The PDF of several finished, when any document was written to it.
void finishPdfOfSeveral(const DataSink& sink);
