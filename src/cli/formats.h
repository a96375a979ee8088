#pragma once
// The formats the batch converter writes, by the names --to takes.
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "formatted_output.h"

struct OutputFormat {
  const char* name;
  const char* extension;  // with its full stop
  bool toStandardOutput;  // a text format, which -c can write; a zip package cannot
  // Writes the formatted document; null for the plain text, which the plain reader streams.
  void (*write)(const QuillDocument& document, const FormatOptions& options, const DataSink& sink);
};

const OutputFormat& textFormat();
// The text laid out in columns of blanks as the pages are (--layout).
const OutputFormat& laidOutTextFormat();
// The format of that name, or null when this build has none such.
const OutputFormat* findFormat(std::string_view name);
// The format whose files end as `fileName` does (text for "notes.TXT"); null for none of them.
const OutputFormat* formatOfFile(std::string_view fileName);
// The names, for messages: "text, html, odt, docx, md".
std::string formatNames();

// Whether `name` ends in `extension` (".pdf"), in any case, as a file of that format's is named.
bool endsInExtension(std::string_view name, std::string_view extension);
// Whether `name` has the extension of one of the formats this program writes, in any build: the
// name of an earlier conversion's output.
bool hasOutputExtension(std::string_view name);

class ZipReader;
// The reader of zip archives as QL media, libzip's; null in a build without libzip, where zips
// are no media.
const ZipReader* zipMediaReader();

// The families this system has instead, when the format embeds the face (PDF) and the system has
// none of `face`'s family; nothing for a family it has, a generic one (monospace), the default
// (whose fallbacks are the writer's to choose), or a format that names the family for the
// reader's machine to choose (html, odt, docx).
std::optional<std::vector<std::string>> missingFamily(const OutputFormat& format, const Face& face);
