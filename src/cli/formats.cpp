#include "formats.h"

#include <iterator>

#include "html_writer.h"
#include "laid_out_text.h"
#include "markdown_writer.h"
#ifdef PLAINTEX_PDF
#include "pdf_module_loader.h"
#endif
#ifdef PLAINTEX_ZIP
#include "docx_writer.h"
#include "odt_writer.h"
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
    {"pdf", ".pdf", true, WritePdfThroughModule},
#endif
};

// The plain text laid out as the pages are: --to text --layout.
const OutputFormat kLaidOutText{"text", ".txt", true, WriteLaidOutText};

}  // namespace

const OutputFormat& textFormat() { return kFormats[0]; }

const OutputFormat& laidOutTextFormat() { return kLaidOutText; }

const OutputFormat* findFormat(std::string_view name) {
  for (const OutputFormat& format : kFormats)
    if (name == format.name) return &format;
  return nullptr;
}

std::string formatNames() {
  std::string names;
  for (const OutputFormat& format : kFormats) names += (names.empty() ? "" : ", ") + std::string(format.name);
  return names;
}
