#include "odt_writer.h"

#include <algorithm>
#include <memory>
#include <map>
#include <tuple>

#include "laid_out_pages.h"
#include "zip_package.h"

namespace {

const char* const kMimeType = "application/vnd.oasis.opendocument.text";

const char* const kNamespaces =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " office:version=\"1.2\"";

// One automatic paragraph style for each set of margins, alignment, tab table and page break in
// the document; the first paragraph has its own, which starts the page numbering.
using StyleKey = std::tuple<int, int, int, Alignment, int, bool, bool>;

StyleKey styleKey(const ParagraphFormat& format, bool pageBreakBefore, bool first) {
  return {format.LeftMargin, format.IndentMargin, format.RightMargin, format.Align, format.TabTable, pageBreakBefore,
          first};
}

const char* tabType(TabKind kind) {
  switch (kind) {
    case TabKind::Centre: return "center";
    case TabKind::Right: return "right";
    case TabKind::Decimal: return "char";
    default: return "left";
  }
}

// Text as ODF keeps it: a tab is an element, and blanks after a blank (or at the start) are
// spacing elements, since XML readers fold runs of blanks; the text between escaped and made
// valid as every text of the file is.
void appendText(std::string& out, std::string_view text, bool& afterBlank) {
  for (;;) {
    const std::size_t stop =
        appendEscapedUntil(out, text, kStopAtTab | kStopAtLineBreak | kStopAtRepeatedBlank, afterBlank);
    if (stop == text.size()) {
      if (!text.empty()) afterBlank = text.back() == ' ';
      return;
    }
    switch (text[stop]) {
      case '\t': out += "<text:tab/>"; break;
      case '\n': out += "<text:line-break/>"; break;
      default: out += "<text:s/>"; break;  // a blank after a blank
    }
    // A blank after a tab element or at the start of a line would be folded too.
    afterBlank = true;
    text.remove_prefix(stop + 1);
  }
}

std::string spanStyle(unsigned char style) { return "T" + std::to_string(style); }

void appendRuns(std::string& out, const std::vector<TextRun>& runs) {
  bool afterBlank = true;
  for (const TextRun& run : runs) {
    if (run.Style) out += "<text:span text:style-name=\"" + spanStyle(run.Style) + "\">";
    appendText(out, run.Text, afterBlank);
    if (run.Style) out += "</text:span>";
  }
}

// The page header or footer, with a page-number field for each "nnn".
void appendPageText(std::string& out, const char* element, const char* style, const PageText& text,
                    int firstPage) {
  if (!text.shown()) return;
  out.append("<style:").append(element).append("><text:p text:style-name=\"").append(style).append("\">");
  bool afterBlank = true;
  for (const TextRun& run : text.Runs) {
    if (run.Style) out += "<text:span text:style-name=\"" + spanStyle(run.Style) + "\">";
    const std::vector<std::string_view> pieces = splitAtPageNumbers(run.Text);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) {
        out += "<text:page-number text:select-page=\"current\">" + std::to_string(firstPage) + "</text:page-number>";
        afterBlank = false;
      }
      appendText(out, pieces[i], afterBlank);
    }
    if (run.Style) out += "</text:span>";
  }
  out.append("</text:p></style:").append(element).append(">");
}

void appendSpanStyles(std::string& out) {
  for (unsigned style = 1; style < 32; ++style) {
    out += "<style:style style:name=\"" + spanStyle(static_cast<unsigned char>(style)) +
           "\" style:family=\"text\"><style:text-properties";
    if (style & kBold) out += " fo:font-weight=\"bold\"";
    if (style & kItalic) out += " fo:font-style=\"italic\"";
    if (style & kUnderline)
      out += " style:text-underline-style=\"solid\" style:text-underline-width=\"auto\""
             " style:text-underline-color=\"font-color\"";
    // Scripts in the full size, lowered or raised by a third of it, as Quill's printer set them:
    // every character keeps its column, so that the tabs after them reach the same stops.
    if (style & kSubscript)
      out += " style:text-position=\"-33% 100%\"";
    else if (style & kSuperscript)
      out += " style:text-position=\"33% 100%\"";
    out += "/></style:style>";
  }
}

class OdtContent {
 public:
  // The styles from the paragraphs' formats and page breaks alone: the paragraphs themselves are
  // made once, as their text is written.
  OdtContent(const QuillDocument& document, const PageFrame& page, const SideMargins& margins)
      : document_(document), page_(page), margins_(margins) {
    const ParagraphList& paragraphs = document.Paragraphs;
    for (std::size_t i = 0; i < paragraphs.size(); ++i)
      styles_.emplace(styleKey(paragraphs.format(i), paragraphs.pageBreakBefore(i), i == 0),
                      static_cast<int>(styles_.size()));
  }

  // The pieces of content.xml: the opening with the styles, then the paragraphs a block at a
  // time, then the end.
  bool next(std::string& out) {
    if (!opened_) {
      opening(out);
      opened_ = true;
      return true;
    }
    const ParagraphList& paragraphs = document_.Paragraphs;
    if (next_ == paragraphs.size()) {
      out += "</office:text></office:body></office:document-content>";
      return false;
    }
    // 256 paragraphs a piece, or fewer when they are long: a piece of bounded size for any text.
    const std::size_t start = out.size();
    for (const std::size_t end = std::min(paragraphs.size(), next_ + 256); next_ < end && out.size() - start < (1u << 20);
         ++next_) {
      const Paragraph& paragraph = paragraphs[next_];
      const StyleKey key = styleKey(paragraph.Format, paragraph.PageBreakBefore, next_ == 0);
      out += "<text:p text:style-name=\"P" + std::to_string(styles_[key]) + "\">";
      appendRuns(out, withQuillLineBreaks(paragraph.Runs, InWordBreaks::Marked));
      out += "</text:p>\n";
    }
    return true;
  }

 private:
  void opening(std::string& out) {
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content";
    out += kNamespaces;
    out += "><office:automatic-styles>";
    for (const auto& [key, number] : styles_) appendParagraphStyle(out, key, number);
    appendSpanStyles(out);
    out += "</office:automatic-styles><office:body><office:text>\n";
  }

  void appendParagraphStyle(std::string& out, const StyleKey& key, int number) const {
    ParagraphFormat format;
    bool pageBreak = false, first = false;
    std::tie(format.LeftMargin, format.IndentMargin, format.RightMargin, format.Align, format.TabTable, pageBreak,
             first) = key;
    const ParagraphBox box = insideMargins(paragraphBox(page_, format), margins_);
    out += "<style:style style:name=\"P" + std::to_string(number) +
           "\" style:family=\"paragraph\" style:parent-style-name=\"Standard\"";
    if (first) out += " style:master-page-name=\"Standard\"";
    out += "><style:paragraph-properties fo:margin-left=\"" + page_.text(box.left) + "\" fo:margin-right=\"" +
           page_.text(box.right) + "\" fo:text-indent=\"" + page_.text(box.firstLine) + "\" fo:text-align=\"" +
           alignmentNames(format.Align).odf + "\"";
    if (pageBreak) out += " fo:break-before=\"page\"";
    if (first) out += " style:page-number=\"" + std::to_string(document_.Layout.FirstPageNumber) + "\"";
    out += ">";
    appendTabStops(out, format);
    out += "</style:paragraph-properties></style:style>";
  }

  // Tab positions count from the paragraph's left margin; a stop left of it (where the first line
  // of a hanging indent goes) has a position below zero.
  void appendTabStops(std::string& out, const ParagraphFormat& format) const {
    const std::vector<TabStop> stops = tabStopsOf(document_, page_, format);
    if (stops.empty()) return;
    out += "<style:tab-stops>";
    const double left = page_.columnX(page_.margins(format).left);
    for (const TabStop& stop : stops) {
      out += "<style:tab-stop style:position=\"" + page_.text(page_.columnX(stop.Column) - left) +
             "\" style:type=\"" + tabType(stop.Kind) + "\"";
      if (stop.Kind == TabKind::Decimal) out += " style:char=\".\"";
      out += "/>";
    }
    out += "</style:tab-stops>";
  }

  const QuillDocument& document_;
  const PageFrame& page_;
  const SideMargins& margins_;
  std::map<StyleKey, int> styles_;
  bool opened_ = false;
  std::size_t next_ = 0;
};

std::string pageTextStyle(const char* name, const PageText& text, const PageFrame& page, const SideMargins& margins) {
  const ParagraphBox box = insideMargins(pageTextBox(page, text), margins);
  std::string out = "<style:style style:name=\"";
  out += name;
  out += "\" style:family=\"paragraph\" style:parent-style-name=\"Standard\" style:class=\"extra\">"
         "<style:paragraph-properties fo:margin-left=\"" +
         page.text(box.left) + "\" fo:margin-right=\"" + page.text(box.right) + "\" fo:text-align=\"" +
         alignmentNames(text.Align).odf + "\"/>";
  if (text.Bold) out += "<style:text-properties fo:font-weight=\"bold\"/>";
  out += "</style:style>";
  return out;
}

// The face of the page layout: the default named with its kind, so that a reader without it
// takes another fixed-pitch face (Courier New, any monospace).
std::string fontFaceDeclarations(const Face& face) {
  std::string out = "<office:font-face-decls><style:font-face style:name=\"";
  appendEscaped(out, face.family);
  out += "\" svg:font-family=\"&apos;";
  appendEscaped(out, face.family);
  out += "&apos;\"";
  if (face.fixedPitch) out += " style:font-family-generic=\"modern\" style:font-pitch=\"fixed\"";
  out += "/></office:font-face-decls>";
  return out;
}

std::string stylesXml(const QuillDocument& document, const PageFrame& page, const SideMargins& margins,
                      const Face& face) {
  const PageLayout& layout = document.Layout;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles";
  out += kNamespaces;
  out += ">" + fontFaceDeclarations(face);
  // Every paragraph in the face and size of the page layout, a line of the page a line here, and
  // no line moved to the next page to keep a paragraph's lines together, so that a page holds
  // Quill's lines.
  out += "<office:styles>"
         "<style:style style:name=\"Standard\" style:family=\"paragraph\" style:class=\"text\">"
         "<style:paragraph-properties fo:margin-top=\"0cm\" fo:margin-bottom=\"0cm\" fo:widows=\"0\" "
         "fo:orphans=\"0\" fo:line-height=\"" +
         page.pointsText(page.lineHeight()) + "\"/><style:text-properties style:font-name=\"";
  appendEscaped(out, face.family);
  out += "\" fo:font-size=\"" + page.pointsText(page.fontSize()) + "\"/></style:style>";
  const PageText header = pageTextOnItsRow(document.Header, page), footer = pageTextOnItsRow(document.Footer, page);
  out += pageTextStyle("Header", header, page, margins);
  out += pageTextStyle("Footer", footer, page, margins);
  appendSpanStyles(out);
  // The page: its sides' margins where the document's text begins and ends, the indents counted
  // from them; the header stands on its line and the text starts on the body's first line, and
  // likewise at the bottom.
  const double headerTop = page.rowY(document.Header.shown() ? page.headerRow() : page.bodyFirstRow());
  const double footerEnd = document.Footer.shown() ? page.rowY(page.footerRow() + 1) : page.bodyEnd();
  out += "</office:styles><office:automatic-styles><style:page-layout style:name=\"pm1\">"
         "<style:page-layout-properties fo:page-width=\"" +
         page.text(page.paperWidth()) + "\" fo:page-height=\"" + page.text(page.paperHeight()) + "\" fo:margin-top=\"" +
         page.text(headerTop) + "\" fo:margin-bottom=\"" + page.text(page.paperHeight() - footerEnd) +
         "\" fo:margin-left=\"" + page.text(margins.left) + "\" fo:margin-right=\"" + page.text(margins.right) +
         "\" style:print-orientation=\"portrait\"/>";
  out += "<style:header-style><style:header-footer-properties fo:min-height=\"0cm\" fo:margin-bottom=\"" +
         page.text(page.rowY(page.bodyFirstRow()) - page.rowY(page.headerRow() + 1)) + "\"/></style:header-style>";
  out += "<style:footer-style><style:header-footer-properties fo:min-height=\"0cm\" fo:margin-top=\"" +
         page.text(page.rowY(page.footerRow()) - page.bodyEnd()) + "\"/></style:footer-style>";
  out += "</style:page-layout></office:automatic-styles><office:master-styles>"
         "<style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\">";
  appendPageText(out, "header", "Header", header, layout.FirstPageNumber);
  appendPageText(out, "footer", "Footer", footer, layout.FirstPageNumber);
  out += "</style:master-page></office:master-styles></office:document-styles>";
  return out;
}

std::string metaXml(const std::string& title) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-meta";
  out += kNamespaces;
  out += "><office:meta><meta:generator>Plaintex/" PLAINTEX_VERSION "</meta:generator><dc:title>";
  appendEscaped(out, title);
  out += "</dc:title></office:meta></office:document-meta>";
  return out;
}

std::string manifestXml() {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
      "manifest:version=\"1.2\">"
      "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" manifest:media-type=\"";
  out += kMimeType;
  out += "\"/>";
  for (const char* part : {"content.xml", "styles.xml", "meta.xml"})
    out += std::string("<manifest:file-entry manifest:full-path=\"") + part +
           "\" manifest:media-type=\"text/xml\"/>";
  out += "</manifest:manifest>";
  return out;
}

}  // namespace

void WriteOdt(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  const PageFrame page(options.paper, document);
  const std::string title = documentTitle(document, options);
  ZipPackage package(options.date);
  // The mimetype first and not compressed, so that a reader can tell the format from the first
  // bytes of the file.
  package.addStored("mimetype", kMimeType);
  const SideMargins margins = textBandMargins(document, page);
  OdtContent content(document, page, margins);
  package.addPieces("content.xml", [&content](std::string& out) { return content.next(out); });
  // The styles are those of the document's layout, which a run's documents mostly share.
  package.addShared("styles.xml", stylesXml(document, page, margins, options.face));
  package.add("meta.xml", metaXml(title));
  package.addShared("META-INF/manifest.xml", manifestXml());
  sink(package.finish());
}
