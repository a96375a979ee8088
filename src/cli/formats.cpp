#include "formats.h"

#include <algorithm>
#include <iterator>

#include "html_writer.h"
#include "laid_out_text.h"
#include "markdown_writer.h"
#include "zip_archive.h"
#ifdef PLAINTEX_ZIP
#include "docx_writer.h"
#include "odt_writer.h"
#include "zip_archive_reader.h"
#endif
#ifdef PLAINTEX_PDF
#include "system_faces.h"
#endif

namespace {

const OutputFormat kFormats[] = {
    {"text", ".txt", true, nullptr},
    {"html", ".html", true, WriteHtml},
#ifdef PLAINTEX_ZIP
    {"odt", ".odt", false, WriteOdt},
    {"docx", ".docx", false, WriteDocx},
#endif
    {"md", ".md", true, WriteMarkdown},
#ifdef PLAINTEX_PDF
    {"pdf", ".pdf", true, WritePdf},
#endif
};

// The plain text laid out as the pages are: --to text --layout.
const OutputFormat kLaidOutText{"text", ".txt", true, WriteLaidOutText};

}  // namespace

const ZipReader* zipMediaReader() {
#ifdef PLAINTEX_ZIP
  return &libzipReader();
#else
  return nullptr;
#endif
}

const OutputFormat& textFormat() { return kFormats[0]; }

const OutputFormat& laidOutTextFormat() { return kLaidOutText; }

const OutputFormat* findFormat(std::string_view name) {
  for (const OutputFormat& format : kFormats)
    if (name == format.name) return &format;
  return nullptr;
}

const OutputFormat* formatOfFile(std::string_view fileName) {
  for (const OutputFormat& format : kFormats)
    if (endsInExtension(fileName, format.extension)) return &format;
  return nullptr;
}

std::string formatNames() {
  std::string names;
  for (const OutputFormat& format : kFormats) names += (names.empty() ? "" : ", ") + std::string(format.name);
  return names;
}

bool endsInExtension(std::string_view name, std::string_view extension) {
  if (name.size() <= extension.size()) return false;
  const std::string_view end = name.substr(name.size() - extension.size());
  return std::equal(end.begin(), end.end(), extension.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

bool hasOutputExtension(std::string_view name) {
  // Every format's, also those a build leaves out: another build of the program made them.
  constexpr std::string_view kExtensions[] = {".txt", ".html", ".odt", ".docx", ".md", ".pdf"};
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [name](std::string_view extension) { return endsInExtension(name, extension); });
}

std::optional<std::vector<std::string>> missingFamily(const OutputFormat& format, const Face& face) {
#ifdef PLAINTEX_PDF
  if (&format == findFormat("pdf") && !face.isDefault()) return missingFamily(face.family);
#else
  (void)format;
  (void)face;
#endif
  return std::nullopt;
}
