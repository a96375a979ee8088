#include "formats.h"

#include <algorithm>
#include <iterator>

#include "html_writer.h"
#include "laid_out_text.h"
#include "markdown_writer.h"
#if defined(PLAINTEX_PDF) || defined(PLAINTEX_ZIP_MODULE)
#include "writer_module_loader.h"
#endif
#include "zip_archive.h"
#if defined(PLAINTEX_ZIP) && !defined(PLAINTEX_ZIP_MODULE)
#include "docx_writer.h"
#include "odt_writer.h"
#include "zip_archive_reader.h"
#endif

namespace {

// The writers that need large libraries are modules of their own, loaded at the first document
// that needs one (writer_module_loader.h): the font libraries for the PDF, libzip for the zip
// packages.
#ifdef PLAINTEX_PDF
const WriterModule& pdfModule() {
  static const WriterModule module("PDF writer", PLAINTEX_PDF_MODULE);
  return module;
}
void writePdfByModule(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  pdfModule().write("pdf", document, options, sink);
}
// Whether the PDF of several documents was started.
bool severalStarted = false;
#endif
#ifdef PLAINTEX_ZIP_MODULE
const WriterModule& zipModule() {
  static const WriterModule module("OpenDocument and Word writer", PLAINTEX_ZIP_MODULE);
  return module;
}
void writeOdtByModule(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  zipModule().write("odt", document, options, sink);
}
void writeDocxByModule(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  zipModule().write("docx", document, options, sink);
}
#endif

const OutputFormat kFormats[] = {
    {"text", ".txt", true, nullptr},
    {"html", ".html", true, WriteHtml},
#ifdef PLAINTEX_ZIP_MODULE
    {"odt", ".odt", false, writeOdtByModule},
    {"docx", ".docx", false, writeDocxByModule},
#elif defined(PLAINTEX_ZIP)
    {"odt", ".odt", false, WriteOdt},
    {"docx", ".docx", false, WriteDocx},
#endif
    {"md", ".md", true, WriteMarkdown},
#ifdef PLAINTEX_PDF
    {"pdf", ".pdf", true, writePdfByModule},
#endif
};

// The plain text laid out as the pages are: --to text --layout.
const OutputFormat kLaidOutText{"text", ".txt", true, WriteLaidOutText};

}  // namespace

#ifdef PLAINTEX_ZIP_MODULE
namespace {

// The module is loaded at the first zip opened, not for every medium: a run over floppy images
// loads no libzip.
class ModuleZipReader : public ZipReader {
 public:
  std::unique_ptr<ZipArchive> open(std::span<const unsigned char> bytes, std::string& why) const noexcept override {
    const ZipReader* reader = zipModule().zipReader();
    if (!reader) {
      const std::string& reason = zipModule().failure();
      why = reason.empty() ? "the zip module is of another version or build of plaintex-convert" : reason;
      return nullptr;
    }
    return reader->open(bytes, why);
  }
};

}  // namespace
#endif

const ZipReader* zipMediaReader() {
#ifdef PLAINTEX_ZIP_MODULE
  static const ModuleZipReader reader;
  return &reader;
#elif defined(PLAINTEX_ZIP)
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

#ifdef PLAINTEX_PDF
void writePdfOfSeveral(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  const bool first = !severalStarted;
  severalStarted = true;
  pdfModule().write(first ? "pdf-first" : "pdf-next", document, options, sink);
}

void finishPdfOfSeveral(const DataSink& sink) {
  if (severalStarted) pdfModule().write("pdf-end", QuillDocument{}, FormatOptions{}, sink);
}
#endif

std::optional<std::vector<std::string>> missingFamily(const OutputFormat& format, const Face& face) {
#ifdef PLAINTEX_PDF
  if (&format == findFormat("pdf") && !face.isDefault()) return pdfModule().missingFamily(face.family);
#else
  (void)format;
  (void)face;
#endif
  return std::nullopt;
}
