#pragma once
// The document as an OpenDocument text file (.odt): a zip package with the mimetype stored first,
// content.xml, styles.xml (the page, its header and footer with a page-number field where Quill
// printed "nnn"), meta.xml and the manifest.
#include "formatted_output.h"

void WriteOdt(const QuillDocument& document, const FormatOptions& options, const DataSink& sink);
