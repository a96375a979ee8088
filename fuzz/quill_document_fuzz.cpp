// libFuzzer target: arbitrary bytes through the formatted reading (the preamble by the plain
// reader, the text, the paragraph and layout tables with every offset and length from the file)
// and then through every formatted writer and the page layout of the laid-out text. The paragraphs broken at their line breaks must be the
// plain reader's lines, the failures the plain reader's, and every text valid UTF-8; the body
// counted for its figures alone must give the figures of the document read whole.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formatted_output.h"
#include "html_writer.h"
#include "laid_out_text.h"
#include "markdown_writer.h"
#include "quill_document.h"
#include "quill_reader.h"
#include "quill_source.h"
#include "text_encoding.h"
#ifdef PLAINTEX_ZIP
#include "docx_writer.h"
#include "odt_writer.h"
#endif

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// The paragraph's text as the plain reader has it: without the soft hyphens it drops.
std::string withoutSoftHyphens(std::string text) {
  for (std::size_t at = text.find("\xc2\xad"); at != std::string::npos; at = text.find("\xc2\xad", at)) text.erase(at, 2);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MemorySource source(bytes), again(bytes);
  const QuillDocumentResult result = ReadQuillDocument(source, "fuzz_doc");
  const TQuillDocument plain = ConvertQuillSource(again, "fuzz_doc");
  check(result.ErrorMessage == plain.ErrorMessage);
  check(result.Failure == plain.Failure);
  check(result.DataEnd == plain.DataEnd && result.TextEnd == plain.TextEnd);
  if (!result.ErrorMessage.empty()) {
    check(result.Document.Paragraphs.empty());
    return 0;
  }
  const QuillDocument& document = result.Document;
  // The plain text's lines are the paragraphs' lines, without the text after the last line end.
  std::vector<std::string> lines;
  for (const Paragraph& paragraph : document.Paragraphs) {
    for (const TextRun& run : paragraph.Runs) {
      check(!run.Text.empty() && run.Style < 32 && isValidUtf8(run.Text));
    }
    const std::string text = withoutSoftHyphens(plainText(paragraph.Runs));
    for (std::size_t start = 0;;) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (paragraph.Format.TabTable >= 0) check(static_cast<std::size_t>(paragraph.Format.TabTable) < document.TabTables.size());
  }
  const auto ended = static_cast<std::size_t>(document.QuillParagraphs);
  check(ended == document.Paragraphs.size() || ended + 1 == document.Paragraphs.size());
  if (ended < document.Paragraphs.size()) lines.pop_back();
  check(lines == plain.Lines);
  check(countLines(document) == static_cast<std::int64_t>(lines.size()));
  check(document.HeaderCaption == plain.HeaderCaption && document.FooterCaption == plain.FooterCaption);
  // The body counted for its figures alone, as --info reads it, gives the whole document's.
  MemorySource counted(bytes);
  const QuillDocumentResult figures = ReadQuillDocument(counted, "fuzz_doc", QuillBodyKept::Figures);
  check(figures.ErrorMessage.empty() && figures.Document.Paragraphs.empty());
  check(countLines(figures.Document) == countLines(document) && countBoldRuns(figures.Document) == countBoldRuns(document));
  check(figures.Document.QuillParagraphs == document.QuillParagraphs && figures.DataEnd == result.DataEnd);
  check(figures.Document.Layout.PageLength == document.Layout.PageLength &&
        figures.Document.TabTables.size() == document.TabTables.size());
  for (const std::vector<TabStop>& stops : document.TabTables)
    for (const TabStop& stop : stops) check(stop.Column >= 0 && stop.Column <= 80);

  // Every writer over what was read, the text formats on both papers; they must be UTF-8. The
  // zip packages cost most, so each is made once, one on each paper.
  for (const Paper paper : {Paper::A4, Paper::Letter}) {
    FormatOptions options;
    options.paper = paper;
    options.title = "fuzz_doc";
    for (const auto write : {WriteHtml, WriteMarkdown, WriteLaidOutText}) {
      std::string out;
      write(document, options, [&out](std::string_view bytes) { out += bytes; });
      check(isValidUtf8(out));
    }
#ifdef PLAINTEX_ZIP
    std::string out;
    (paper == Paper::A4 ? WriteOdt : WriteDocx)(document, options, [&out](std::string_view bytes) { out += bytes; });
    check(out.size() > 22 && out.compare(0, 2, "PK") == 0);
#endif
  }
  return 0;
}
