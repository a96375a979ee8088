// libFuzzer target: arbitrary bytes through the formatted reading (the preamble by the plain
// reader, the text, the paragraph and layout tables with every offset and length from the file)
// and then through every formatted writer and the page layout of the laid-out text. The paragraphs
// broken at their line breaks must be the plain reader's lines (read to the stated text end, and
// to the paragraphs' end where that stops short of them), the failures the plain reader's, and
// every text valid UTF-8; the body counted for its figures alone must give the figures of the
// document read whole, and the text read again from the source as its paragraphs are made the text
// kept. The PDF file is written in faces made up here (one of fixed pitch, one whose glyphs differ
// in width), so that no font library is needed, and read back: every object where the
// cross-reference table says, every stream as long as its /Length and unpacking whole, every
// string closed, and as many pages in the tree as the layout lays out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "formatted_output.h"
#include "html_writer.h"
#include "laid_out_text.h"
#include "markdown_writer.h"
#include "pdf_file.h"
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

// A face with a glyph for the characters up to U+0FFF but U+00A4 (the rest have the missing glyph
// 0), of fixed pitch or with widths that differ from glyph to glyph. Its "file" holds the glyphs'
// numbers in bytes of every value, a stream's end among them, so that only /Length may tell where
// the stream ends.
class MadeUpFace : public PdfFace {
 public:
  MadeUpFace(const char* name, bool fixedPitch, bool italic) {
    info_.postScriptName = name;
    info_.fixedPitch = fixedPitch;
    info_.italic = italic;
    info_.italicAngle = italic ? -12 : 0;
  }
  const PdfFaceInfo& info() const override { return info_; }
  unsigned glyph(char32_t c) const override { return c >= 32 && c < 0x1000 && c != 0xA4 ? static_cast<unsigned>(c) - 31 : 0; }
  int advance(unsigned glyph) const override { return info_.fixedPitch ? 600 : 250 + static_cast<int>(glyph * 37 % 750); }
  std::string subset(const std::vector<unsigned>& glyphs) const override {
    std::string file = "\nendstream\nendobj\n(";
    for (const unsigned glyph : glyphs) {
      file += static_cast<char>(glyph);
      file += static_cast<char>(glyph >> 8);
    }
    return file;
  }

 private:
  PdfFaceInfo info_;
};

class MadeUpFaces : public PdfFaces {
 public:
  explicit MadeUpFaces(bool fixedPitch)
      : faces_{MadeUpFace("Made", fixedPitch, false), MadeUpFace("Made-Bold", fixedPitch, false),
               MadeUpFace("Made-Italic", fixedPitch, true), MadeUpFace("Made-BoldItalic", fixedPitch, true)} {}
  const PdfFace& face(bool bold, bool italic) const override { return faces_[(bold ? 1 : 0) + (italic ? 2 : 0)]; }

 private:
  MadeUpFace faces_[4];
};

// The pages the layout lays the document out on in the faces (one at least: a PDF has a page).
int pagesOf(const QuillDocument& document, Paper paper, const PdfFaces& faces) {
  const PageFrame frame(paper, document);
  const std::unique_ptr<TextMeasure> measure = pdfMeasure(frame, faces);
  PageLayouter layouter(document, frame, *measure);
  LaidOutPage page;
  int pages = 0;
  for (; layouter.nextPage(page); page.lines.clear()) ++pages;
  return pages == 0 ? 1 : pages;
}

std::size_t numberAt(std::string_view text, std::size_t at) {
  check(at < text.size() && text[at] >= '0' && text[at] <= '9');
  std::size_t number = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    check(number < (std::size_t{1} << 40));
    number = number * 10 + static_cast<std::size_t>(text[at] - '0');
  }
  return number;
}

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix) {
  return at <= text.size() && text.substr(at).substr(0, prefix.size()) == prefix;
}

// Every literal string of the text closed: parentheses balanced outside a backslash's escape.
void checkStrings(std::string_view text) {
  int depth = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (depth > 0 && text[at] == '\\') {
      ++at;
      check(at < text.size());
    } else if (text[at] == '(') {
      ++depth;
    } else if (text[at] == ')') {
      check(depth > 0);
      --depth;
    }
  }
  check(depth == 0);
}

// The stream's bytes unpacked, all of them and nothing after.
std::string inflated(std::string_view packed) {
  z_stream stream{};
  check(inflateInit(&stream) == Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  std::string out;
  int status = Z_OK;
  while (status == Z_OK) {
    out.resize(out.size() + 65536);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + out.size() - 65536);
    stream.avail_out = 65536;
    status = inflate(&stream, Z_NO_FLUSH);
    out.resize(out.size() - stream.avail_out);
  }
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  check(whole);
  return out;
}

// The file well formed as this program writes it: each object of the cross-reference table at
// its offset and running up to the next, a stream's bytes exactly its /Length long, its page tree
// counting `pages` pages.
void checkPdf(const std::string& file, int pages) {
  check(file.rfind("%PDF-1.7\n", 0) == 0 && file.size() > 6 && file.compare(file.size() - 6, 6, "%%EOF\n") == 0);
  const std::size_t start = file.rfind("\nstartxref\n");
  check(start != std::string::npos);
  const std::size_t table = numberAt(file, start + 11);
  check(startsWith(file, table, "xref\n0 ") && table < start);
  const std::size_t count = numberAt(file, table + 7);
  std::size_t entries = file.find('\n', table + 7) + 1;
  check(startsWith(file, entries, "0000000000 65535 f\r\n") && entries + 20 * count <= start);
  check(startsWith(file, entries + 20 * count, "trailer\n<< /Size " + std::to_string(count) + " "));
  std::map<std::size_t, std::size_t> objectAt;  // offset, number
  for (std::size_t i = 1; i < count; ++i) {
    const std::string_view entry = std::string_view(file).substr(entries + 20 * i, 20);
    check(entry.substr(10) == " 00000 n\r\n");
    const std::size_t at = numberAt(entry, 0);
    check(startsWith(file, at, std::to_string(i) + " 0 obj\n"));
    check(objectAt.emplace(at, i).second);
  }
  int pageObjects = 0, treeCount = -1;
  std::map<std::size_t, std::string> streams;  // by object number, unpacked
  std::vector<std::size_t> texts;               // the streams of text: pages' contents, ToUnicode maps
  const auto referenced = [&texts](std::string_view body, std::string_view key) {
    for (std::size_t at = body.find(key); at != std::string_view::npos; at = body.find(key, at + 1)) {
      texts.push_back(numberAt(body, at + key.size()));
      check(startsWith(body, at + key.size() + std::to_string(texts.back()).size(), " 0 R"));
    }
  };
  for (auto o = objectAt.begin(); o != objectAt.end(); ++o) {
    const std::size_t end = std::next(o) == objectAt.end() ? table : std::next(o)->first;
    const std::size_t begin = o->first + std::to_string(o->second).size() + 7;
    check(end >= begin + 8 && file.compare(end - 8, 8, "\nendobj\n") == 0);
    const std::string_view body = std::string_view(file).substr(begin, end - 8 - begin);
    if (startsWith(body, 0, "<< /Length ")) {
      const std::size_t length = numberAt(body, 11);
      const std::size_t data = body.find(">>\nstream\n");
      check(data != std::string_view::npos);
      check(data + 10 + length + 10 == body.size() && body.substr(data + 10 + length) == "\nendstream");
      const std::string_view dictionary = body.substr(0, data);
      const std::string_view bytes = body.substr(data + 10, length);
      streams[o->second] = dictionary.find("/FlateDecode") == std::string_view::npos ? std::string(bytes) : inflated(bytes);
      continue;
    }
    checkStrings(body);
    referenced(body, "/Contents ");
    referenced(body, "/ToUnicode ");
    if (startsWith(body, 0, "<< /Type /Page /Parent ")) ++pageObjects;
    if (startsWith(body, 0, "<< /Type /Pages /Count ")) {
      check(treeCount < 0);
      treeCount = static_cast<int>(numberAt(body, 23));
    }
  }
  check(pageObjects == pages && treeCount == pages);
  for (const std::size_t text : texts) {
    const auto stream = streams.find(text);
    check(stream != streams.end());
    checkStrings(stream->second);
  }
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
  // Both readings find the same text end, and leave out the same bytes after the last line end.
  check(result.StatedTextEnd == plain.StatedTextEnd && result.ParagraphsEnd == plain.ParagraphsEnd);
  check(result.cutShort() || result.LeftOut == plain.LeftOut);
  // The plain text's lines are the paragraphs' lines: neither holds the text after the last line
  // end.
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
  check(lines == plain.Lines);
  // Read to the paragraphs' end where the text end stops short of them, both readings again
  // have the same text.
  if (result.ParagraphsEnd > 0) {
    MemorySource whole(bytes), wholeAgain(bytes);
    const QuillDocumentResult recovered = ReadQuillDocument(whole, "fuzz_doc", QuillBodyKept::Text, QuillTextEnd::Paragraphs);
    QuillReader reader(wholeAgain, "fuzz_doc");
    reader.readWholeText();
    std::vector<std::string> wholeLines, paragraphLines;
    check(reader.readBody([&wholeLines](std::string_view line) { wholeLines.emplace_back(line); }));
    check(recovered.ErrorMessage.empty() && recovered.TextEnd == result.ParagraphsEnd);
    for (const Paragraph& paragraph : recovered.Document.Paragraphs) {
      const std::string text = withoutSoftHyphens(plainText(paragraph.Runs));
      for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        paragraphLines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
    check(paragraphLines == wholeLines);
    const QuillDocumentResult recoveredAgain = ReadQuillDocument(std::make_shared<MemorySource>(bytes), "fuzz_doc",
                                                                 QuillBodyKept::Source, QuillTextEnd::Paragraphs);
    check(recoveredAgain.TextEnd == recovered.TextEnd && recoveredAgain.DataEnd == recovered.DataEnd &&
          recoveredAgain.Document.Paragraphs.size() == recovered.Document.Paragraphs.size());
    std::size_t index = 0;
    for (const Paragraph& paragraph : recoveredAgain.Document.Paragraphs)
      check(plainText(paragraph.Runs) == plainText(recovered.Document.Paragraphs[index++].Runs));
  }
  // Read again from the source as its paragraphs are made, in order and from the last back, the
  // text is the text kept: the same paragraphs, formats and page breaks, counts and ends.
  const QuillDocumentResult fromSource =
      ReadQuillDocument(std::make_shared<MemorySource>(bytes), "fuzz_doc", QuillBodyKept::Source);
  check(fromSource.ErrorMessage.empty() && fromSource.Warnings == result.Warnings);
  check(fromSource.LeftOut == result.LeftOut && fromSource.DataEnd == result.DataEnd &&
        fromSource.TextEnd == result.TextEnd);
  check(fromSource.Document.QuillParagraphs == document.QuillParagraphs &&
        countLines(fromSource.Document) == countLines(document));
  const ParagraphList& kept = document.Paragraphs;
  const ParagraphList& readAgain = fromSource.Document.Paragraphs;
  check(readAgain.size() == kept.size());
  const auto same = [](const Paragraph& a, const Paragraph& b) {
    if (a.Runs.size() != b.Runs.size() || a.PageBreakBefore != b.PageBreakBefore) return false;
    for (std::size_t i = 0; i < a.Runs.size(); ++i)
      if (a.Runs[i].Text != b.Runs[i].Text || a.Runs[i].Style != b.Runs[i].Style) return false;
    const ParagraphFormat &f = a.Format, &g = b.Format;
    return f.LeftMargin == g.LeftMargin && f.IndentMargin == g.IndentMargin && f.RightMargin == g.RightMargin &&
           f.Align == g.Align && f.TabTable == g.TabTable;
  };
  for (std::size_t i = 0; i < kept.size(); ++i) check(same(readAgain[i], kept[i]));
  // (Backwards each is found from a remembered place: the last ones, and some before them.)
  for (std::size_t i = kept.size(); i-- > 0;)
    if (i + 64 >= kept.size() || i % 97 == 0)
      check(same(readAgain[i], kept[i]) && readAgain.pageBreakBefore(i) == kept.pageBreakBefore(i));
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

  // The PDF: alone on A4 in the fixed-pitch faces, and in the others on Letter then A4 again as
  // one file of two documents, each with its title in the outline.
  const MadeUpFaces fixedPitch(true), proportional(false);
  FormatOptions options;
  options.title = "fuzz_doc";
  options.date = 0;
  int laidOut = 0;
  options.pageLaidOut = [&laidOut](int page) { check(page == ++laidOut); };
  std::string pdf;
  const DataSink sink = [&pdf](std::string_view bytes) { pdf += bytes; };
  writePdfFile(document, options, fixedPitch, sink);
  const int pages = pagesOf(document, Paper::A4, fixedPitch);
  check(laidOut == pages);
  checkPdf(pdf, pages);
  pdf.clear();
  options.pageLaidOut = nullptr;
  {
    PdfFile file(proportional, sink, PdfFileInfo{documentTitle(document, options), "Plaintex fuzz", std::nullopt});
    options.paper = Paper::Letter;
    file.addDocument(document, options, documentTitle(document, options));
    options.paper = Paper::A4;
    file.addDocument(document, options, "(second");
    file.finish();
  }
  checkPdf(pdf, pagesOf(document, Paper::Letter, proportional) + pagesOf(document, Paper::A4, proportional));
  return 0;
}
