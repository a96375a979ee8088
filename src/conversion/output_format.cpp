/*
 * Keeps one constant table of output formats and answers lookups on it by name, by file extension
 * or as a list. Build switches decide which rows have a writer here, and the lookups for a name or
 * a file go through that filtered list, while the recognition of earlier outputs reads the whole
 * table. Results are pointers and references into constant data, so callers never own or free
 * them.
 */
#include "output_format.h"

#include <algorithm>

#include "html_writer.h"
#include "laid_out_text.h"
#include "markdown_writer.h"
#ifdef PLAINTEX_ZIP
#include "docx_writer.h"
#include "odt_writer.h"
#endif

namespace {

using enum SeveralOnOneOutput;
using enum FaceUse;
using enum WriterPlace;

// The zip packages' writers, where the build has libzip.
#ifdef PLAINTEX_ZIP
constexpr FormatWriter kOdtWriter = WriteOdt, kDocxWriter = WriteDocx;
#else
// The null writers let the table below compile unchanged without libzip; builtFormats() then
// leaves both rows out.
constexpr FormatWriter kOdtWriter = nullptr, kDocxWriter = nullptr;
#endif

// The text row must stay first, since textFormat() and kLaidOutText take index 0. Row order is the
// listing order; the number after the filter orders the menu separately.
constexpr OutputFormat kFormats[] = {
    {"text", ".txt", "the default", "Plain &text ...", "Text files (*.txt)", 0, OneAfterAnother, Unused, true,
     PlainReader, nullptr},
    {"html", ".html", nullptr, "&HTML ...", "HTML pages (*.html)", 4, SectionsOfOnePage, Named, true, Core,
     WriteHtml},
    {"odt", ".odt", nullptr, "&OpenDocument text ...", "OpenDocument texts (*.odt)", 3, Never,
     Named, true, ZipPackages, kOdtWriter},
    {"docx", ".docx", nullptr, "&Word document ...", "Word documents (*.docx)", 2, Never, Named,
     true, ZipPackages, kDocxWriter},
    {"md", ".md", "Markdown", "&Markdown ...", "Markdown texts (*.md)", 5, OneAfterAnother, Unused, true, Core,
     WriteMarkdown},
    {"pdf", ".pdf", nullptr, "&PDF ...", "PDF documents (*.pdf)", 1, OneFileWithOutline, Embedded, true, Pdf, nullptr},
};

// The text's row with the writer of the laid-out text.
constexpr OutputFormat kLaidOutText = [] {
  OutputFormat format = kFormats[0];
  // With this place formatted() becomes true, so the document is read whole before it is written.
  format.place = Core;
  format.write = WriteLaidOutText;
  return format;
}();

// Whether this build has the writer of the place: the zip packages' with libzip, the PDF's where
// the system's faces are read (both made known to the core by the build).
constexpr bool builtHere(WriterPlace place) {
  switch (place) {
    case ZipPackages:
#ifdef PLAINTEX_ZIP
      return true;
#else
      return false;
#endif
    case Pdf:
#ifdef PLAINTEX_PDF
      return true;
#else
      return false;
#endif
    default:
      return true;
  }
}

}  // namespace

std::span<const OutputFormat> allFormats() { return kFormats; }

const std::vector<const OutputFormat*>& builtFormats() {
  // Filled once, on the first call; the pointers stay valid because kFormats is static.
  static const std::vector<const OutputFormat*> built = [] {
    std::vector<const OutputFormat*> formats;
    for (const OutputFormat& format : kFormats)
      if (builtHere(format.place)) formats.push_back(&format);
    return formats;
  }();
  return built;
}

const OutputFormat& textFormat() { return kFormats[0]; }

const OutputFormat& laidOutTextFormat() { return kLaidOutText; }

const OutputFormat* findFormat(std::string_view name) {
  for (const OutputFormat* format : builtFormats())
    if (name == format->name) return format;
  return nullptr;
}

const OutputFormat* formatOfFile(std::string_view fileName) {
  for (const OutputFormat* format : builtFormats())
    if (endsInExtension(fileName, format->extension)) return format;
  return nullptr;
}

std::string formatNameList(const std::vector<const OutputFormat*>& formats, std::string_view last, bool noted) {
  std::string names;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    // With "or" as `last`, three names give "text, html or md" and two give "text or html".
    if (i > 0 && (last.empty() || i + 1 < formats.size()))
      names += ", ";
    else if (i > 0)
      names.append(" ").append(last).append(" ");
    names += formats[i]->name;
    if (noted && formats[i]->helpNote) names.append(" (").append(formats[i]->helpNote).append(")");
  }
  return names;
}

bool endsInExtension(std::string_view name, std::string_view extension) {
  // A bare ".pdf" does not count, and the subtraction below cannot wrap around.
  if (name.size() <= extension.size()) return false;
  const std::string_view end = name.substr(name.size() - extension.size());
  return std::equal(end.begin(), end.end(), extension.begin(), [](char a, char b) {
    // Only the name's ASCII letters are lowered, so `extension` must be given in lower case:
    // "notes.TXT" matches ".txt".
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

bool hasOutputExtension(std::string_view name) {
  // Every format's, also those a build leaves out: another build of the program made them.
  return std::any_of(std::begin(kFormats), std::end(kFormats),
                     [name](const OutputFormat& format) { return endsInExtension(name, format.extension); });
}
