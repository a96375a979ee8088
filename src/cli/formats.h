#pragma once
// The converter's writers of the formats (output_format.h says which there are): the table's,
// and the PDF's of src/pdf, which the table may not name.
#include <optional>
#include <string>
#include <vector>

#include "output_format.h"

// Writes the formatted document in `format`, one of this build's formatted ones, with the writer
// this converter has for it, throwing what that writer throws.
void writeAs(const OutputFormat& format, const QuillDocument& document, const FormatOptions& options,
             const DataSink& sink);

class ZipReader;
// The reader of zip archives as QL media, libzip's; null in a build without libzip, where zips
// are no media.
const ZipReader* zipMediaReader();

// The families this system has instead, when the format embeds the face (PDF) and the system has
// none of `face`'s family; nothing for a family it has, a generic one (monospace), the default
// (whose fallbacks are the writer's to choose), or a format that names the family for the
// reader's machine to choose (html, odt, docx).
std::optional<std::vector<std::string>> missingFamily(const OutputFormat& format, const Face& face);
