#include "docx_writer.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "laid_out_pages.h"
#include "zip_package.h"

namespace {

const char* const kMainNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Serves twice: as the namespace of the r: prefix and, with a slash and a word added, as the type
// of the document's relationships.
const char* const kRelationshipsNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const char* const kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Gives the opening tag alone; the caller writes the matching end tag. Both prefixes are declared
// on every root, though r: is needed just for the section's header and footer references.
std::string rootElement(const char* name) {
  return std::string("<w:") + name + " xmlns:w=\"" + kMainNamespace + "\" xmlns:r=\"" + kRelationshipsNamespace + "\">";
}

// A left tab, and any kind not named here, becomes "left".
const char* tabValue(TabKind kind) {
  switch (kind) {
    case TabKind::Centre: return "center";
    case TabKind::Right: return "right";
    case TabKind::Decimal: return "decimal";
    default: return "left";
  }
}

// How far a script is raised or lowered: a third of the size, in half points (Word's unit).
long scriptShift(const PageFrame& page) { return std::lround(page.fontSize() * 2 / 3); }

void appendRunProperties(std::string& out, unsigned char style, long shift) {
  if (!style) return;
  out += "<w:rPr>";
  if (style & kBold) out += "<w:b/>";
  if (style & kItalic) out += "<w:i/>";
  if (style & kUnderline) out += "<w:u w:val=\"single\"/>";
  // Scripts in the full size, lowered or raised, as Quill's printer set them: every character keeps
  // its column, so that the tabs after them reach the same stops (Word's own scripts are smaller).
  if (style & kSubscript)
    out += "<w:position w:val=\"-" + std::to_string(shift) + "\"/>";
  else if (style & kSuperscript)
    out += "<w:position w:val=\"" + std::to_string(shift) + "\"/>";
  out += "</w:rPr>";
}

// A run's text: tabs, line breaks and hyphens no line breaks at (U+2011, withQuillLineBreaks) are
// elements of their own between the text elements, and the text keeps its blanks.
void appendRunText(std::string& out, std::string_view text) {
  constexpr std::string_view kOpen = "<w:t xml:space=\"preserve\">";
  while (!text.empty()) {
    const std::size_t hyphen = text.find(kNonBreakingHyphen);
    if (hyphen != std::string_view::npos) {
      appendRunText(out, text.substr(0, hyphen));
      out += "<w:noBreakHyphen/>";
      text.remove_prefix(hyphen + kNonBreakingHyphen.size());
      continue;
    }
    out += kOpen;
    const std::size_t special = appendEscapedUntil(out, text, kStopAtTab | kStopAtLineBreak);
    if (special > 0)
      out += "</w:t>";
    else
      out.resize(out.size() - kOpen.size());  // no text before the tab or line break
    if (special == text.size()) break;
    out += text[special] == '\t' ? "<w:tab/>" : "<w:br/>";
    text.remove_prefix(special + 1);
  }
}

void appendRun(std::string& out, unsigned char style, std::string_view text, long shift) {
  if (text.empty()) return;
  out += "<w:r>";
  appendRunProperties(out, style, shift);
  appendRunText(out, text);
  out += "</w:r>";
}

// The paragraph properties a document's paragraphs share: each distinct look (margins, first
// line, alignment and tab stops) is written once, as a paragraph style of styles.xml, and each
// paragraph names its style. A manual of hundreds of paragraphs has a handful of looks.
class ParagraphStyles {
 public:
  ParagraphStyles(const QuillDocument& document, const PageFrame& page, const SideMargins& margins)
      : paragraphs_(document.Paragraphs) {
    for (std::size_t i = 0; i < document.Paragraphs.size(); ++i) {
      const ParagraphFormat format = document.Paragraphs.format(i);
      if (std::find(looks_.begin(), looks_.end(), lookOf(format)) != looks_.end()) continue;
      looks_.push_back(lookOf(format));
      properties_.push_back(properties(document, page, margins, format));
    }
  }
  // The style's identifier, as the paragraph names it.
  static std::string id(std::size_t style) { return "Q" + std::to_string(style + 1); }
  // Looked up, not stored: a number for each paragraph would cost more than an empty paragraph of
  // the document does, and a document has few looks.
  std::size_t styleOf(std::size_t paragraph) const {
    const Look look = lookOf(paragraphs_.format(paragraph));
    return static_cast<std::size_t>(std::find(looks_.begin(), looks_.end(), look) - looks_.begin());
  }
  // The styles, for styles.xml.
  void appendStyles(std::string& out) const {
    for (std::size_t style = 0; style < properties_.size(); ++style)
      out += "<w:style w:type=\"paragraph\" w:customStyle=\"1\" w:styleId=\"" + id(style) + "\"><w:name w:val=\"Quill " +
             std::to_string(style + 1) + "\"/><w:basedOn w:val=\"Normal\"/><w:pPr>" + properties_[style] +
             "</w:pPr></w:style>";
  }

 private:
  // What makes two paragraphs share a style. A further field of ParagraphFormat that affects
  // properties() must be added here too, or paragraphs differing in it would all get the first
  // one's properties. Tab tables are compared by number, so two tables with equal stops still make
  // two looks.
  struct Look {
    int left, indent, right;
    Alignment align;
    int tabTable;
    bool operator==(const Look&) const = default;
  };
  static Look lookOf(const ParagraphFormat& format) {
    return Look{format.LeftMargin, format.IndentMargin, format.RightMargin, format.Align, format.TabTable};
  }

  static std::string properties(const QuillDocument& document, const PageFrame& page, const SideMargins& margins,
                                const ParagraphFormat& format) {
    const ParagraphBox box = insideMargins(paragraphBox(page, format), margins);
    std::string out;
    // Word counts tab positions from the page margin.
    const std::vector<TabStop> stops = tabStopsOf(document, page, format);
    if (!stops.empty()) {
      out += "<w:tabs>";
      for (const TabStop& stop : stops)
        out += std::string("<w:tab w:val=\"") + tabValue(stop.Kind) + "\" w:pos=\"" +
               std::to_string(PageFrame::twips(page.columnX(stop.Column) - margins.left)) + "\"/>";
      out += "</w:tabs>";
    }
    const long firstLine = PageFrame::twips(box.firstLine);
    out += "<w:ind w:left=\"" + std::to_string(PageFrame::twips(box.left)) + "\" w:right=\"" +
           std::to_string(PageFrame::twips(box.right)) + "\"";
    out += firstLine >= 0 ? " w:firstLine=\"" + std::to_string(firstLine) + "\""
                          : " w:hanging=\"" + std::to_string(-firstLine) + "\"";
    out += "/><w:jc w:val=\"";
    out += alignmentNames(format.Align).ooxml;
    out += "\"/>";
    return out;
  }

  // Parallel to properties_: the entry at one index in both describes one style, and id() is made
  // from that index.
  std::vector<Look> looks_;
  std::vector<std::string> properties_;
  const ParagraphList& paragraphs_;
};

class DocxBody {
 public:
  DocxBody(const QuillDocument& document, const PageFrame& page, const SideMargins& margins,
           const ParagraphStyles& styles)
      : document_(document), page_(page), margins_(margins), styles_(styles) {}

  bool next(std::string& out) {
    if (!opened_) {
      out += kXmlDeclaration + rootElement("document") + "<w:body>\n";
      opened_ = true;
      return true;
    }
    const ParagraphList& paragraphs = document_.Paragraphs;
    if (next_ == paragraphs.size()) {
      appendSection(out);
      out += "</w:body></w:document>";
      return false;
    }
    // 256 paragraphs a piece, or fewer when they are long: a piece of bounded size for any text.
    const std::size_t start = out.size();
    for (const std::size_t end = std::min(paragraphs.size(), next_ + 256); next_ < end && out.size() - start < (1u << 20);
         ++next_) {
      const Paragraph& paragraph = paragraphs[next_];
      out += "<w:p><w:pPr><w:pStyle w:val=\"";
      out += ParagraphStyles::id(styles_.styleOf(next_));
      out += paragraph.PageBreakBefore ? "\"/><w:pageBreakBefore/></w:pPr>" : "\"/></w:pPr>";
      for (const TextRun& run : withQuillLineBreaks(paragraph.Runs, InWordBreaks::Marked))
        appendRun(out, run.Style, run.Text, scriptShift(page_));
      out += "</w:p>\n";
    }
    return true;
  }

 private:
  // The page: its sides' margins where the document's text begins and ends, the indents counted
  // from them; the header stands on its line and the text starts on the body's first line, and
  // likewise at the bottom.
  void appendSection(std::string& out) const {
    const PageLayout& layout = document_.Layout;
    out += "<w:sectPr>";
    if (document_.Header.shown()) out += "<w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/>";
    if (document_.Footer.shown()) out += "<w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/>";
    const auto twips = [](double points) { return std::to_string(PageFrame::twips(points)); };
    const double height = page_.paperHeight();
    out += "<w:pgSz w:w=\"" + twips(page_.paperWidth()) + "\" w:h=\"" + twips(height) + "\"/>";
    out += "<w:pgMar w:top=\"" + twips(page_.rowY(page_.bodyFirstRow())) + "\" w:right=\"" + twips(margins_.right) +
           "\" w:bottom=\"" + twips(height - page_.bodyEnd()) + "\" w:left=\"" + twips(margins_.left) + "\" w:header=\"" +
           twips(page_.rowY(page_.headerRow())) + "\" w:footer=\"" + twips(height - page_.rowY(page_.footerRow() + 1)) +
           "\" w:gutter=\"0\"/>";
    out += "<w:pgNumType w:start=\"" + std::to_string(layout.FirstPageNumber) + "\"/>";
    out += "</w:sectPr>";
  }

  const QuillDocument& document_;
  const PageFrame& page_;
  const SideMargins& margins_;
  const ParagraphStyles& styles_;
  bool opened_ = false;
  // The first paragraph not yet written.
  std::size_t next_ = 0;
};

// A header or footer part: its paragraph, with a PAGE field for each "nnn".
std::string pagePart(const char* root, const char* style, const PageText& text, const PageFrame& page,
                     const SideMargins& margins) {
  const ParagraphBox box = insideMargins(pageTextBox(page, text), margins);
  std::string out = kXmlDeclaration + rootElement(root);
  out += std::string("<w:p><w:pPr><w:pStyle w:val=\"") + style + "\"/><w:ind w:left=\"" +
         std::to_string(PageFrame::twips(box.left)) + "\" w:right=\"" + std::to_string(PageFrame::twips(box.right)) +
         "\"/><w:jc w:val=\"" + alignmentNames(text.Align).ooxml + "\"/></w:pPr>";
  for (const TextRun& run : text.Runs) {
    const unsigned char style = run.Style | (text.Bold ? kBold : 0);
    const std::vector<std::string_view> pieces = splitAtPageNumbers(run.Text);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) {
        out += "<w:fldSimple w:instr=\" PAGE \"><w:r>";
        appendRunProperties(out, style, scriptShift(page));
        out += "<w:t>1</w:t></w:r></w:fldSimple>";
      }
      appendRun(out, style, pieces[i], scriptShift(page));
    }
  }
  out += std::string("</w:p></w:") + root + ">";
  return out;
}

// Every paragraph in the face and size of the page layout, a line of the page a line here (an
// exact line height, in twentieths of a point) and no line moved to the next page to keep a
// paragraph's lines together, so that a page holds Quill's lines; then the looks the paragraphs
// share.
std::string stylesXml(const PageFrame& page, const Face& face, const ParagraphStyles& paragraphStyles) {
  std::string fonts;
  // Escaped once and used for all four kinds of script, so that Word takes the same face whatever
  // the characters. The name can come from the command line and may hold characters that XML
  // reserves.
  appendEscaped(fonts, face.family);
  std::string shared;
  paragraphStyles.appendStyles(shared);
  // Font sizes are in half-points, rounded to whole ones: 10 points are written as 20. The line
  // height is in twips, so 12 points are 240.
  return std::string(kXmlDeclaration) + rootElement("styles") +
         "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"" + fonts + "\" w:hAnsi=\"" + fonts +
         "\" w:eastAsia=\"" + fonts + "\" w:cs=\"" + fonts + "\"/><w:sz w:val=\"" +
         std::to_string(std::lround(page.fontSize() * 2)) + "\"/><w:szCs w:val=\"" +
         std::to_string(std::lround(page.fontSize() * 2)) + "\"/></w:rPr></w:rPrDefault>"
         "<w:pPrDefault><w:pPr><w:widowControl w:val=\"0\"/><w:spacing w:before=\"0\" w:after=\"0\" w:line=\"" +
         std::to_string(PageFrame::twips(page.lineHeight())) + "\" w:lineRule=\"exact\"/></w:pPr></w:pPrDefault>"
         "</w:docDefaults>"
         "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
         "<w:style w:type=\"paragraph\" w:styleId=\"Header\"><w:name w:val=\"header\"/>"
         "<w:basedOn w:val=\"Normal\"/></w:style>"
         "<w:style w:type=\"paragraph\" w:styleId=\"Footer\"><w:name w:val=\"footer\"/>"
         "<w:basedOn w:val=\"Normal\"/></w:style>" +
         shared + "</w:styles>";
}

// The face with what Word looks for when it is missing: the default's fixed-pitch kind and
// Courier New.
std::string fontTableXml(const Face& face) {
  std::string out = std::string(kXmlDeclaration) + rootElement("fonts") + "<w:font w:name=\"";
  appendEscaped(out, face.family);
  out += "\">";
  // The format fixes the order of these elements: the alternative name, then the family, then the
  // pitch. A face chosen by the user gets no alternative name.
  if (face.isDefault()) out += std::string("<w:altName w:val=\"") + kFallbackFace + "\"/>";
  if (face.fixedPitch) out += "<w:family w:val=\"modern\"/><w:pitch w:val=\"fixed\"/>";
  out += "</w:font></w:fonts>";
  return out;
}

// Word finds out what a part is from this list, not from its file name, so a part added in
// WriteDocx needs its line here. Part names start with a slash here, but not in the package. The
// .rels files are covered by their extension.
std::string contentTypesXml(const QuillDocument& document) {
  const std::string wordml = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  std::string out = kXmlDeclaration;
  out += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/word/document.xml\" ContentType=\"" + wordml + "document.main+xml\"/>"
         "<Override PartName=\"/word/styles.xml\" ContentType=\"" + wordml + "styles+xml\"/>"
         "<Override PartName=\"/word/fontTable.xml\" ContentType=\"" + wordml + "fontTable+xml\"/>";
  if (document.Header.shown())
    out += "<Override PartName=\"/word/header1.xml\" ContentType=\"" + wordml + "header+xml\"/>";
  if (document.Footer.shown())
    out += "<Override PartName=\"/word/footer1.xml\" ContentType=\"" + wordml + "footer+xml\"/>";
  out += "<Override PartName=\"/docProps/core.xml\" "
         "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/></Types>";
  return out;
}

// Nothing is escaped here, so the arguments must be plain text that is valid in an attribute.
std::string relationship(const char* id, const std::string& type, const char* target) {
  return std::string("<Relationship Id=\"") + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
}

// The targets count from the package's root, as this list belongs to the package itself.
std::string packageRelationships() {
  return std::string(kXmlDeclaration) +
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         relationship("rIdDocument", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
                      "word/document.xml") +
         relationship("rIdCore", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                      "docProps/core.xml") +
         "</Relationships>";
}

// The targets count from the folder of document.xml, so "styles.xml" means word/styles.xml.
std::string documentRelationships(const QuillDocument& document) {
  const std::string type = std::string(kRelationshipsNamespace) + "/";
  std::string out = kXmlDeclaration;
  out += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  out += relationship("rIdStyles", type + "styles", "styles.xml");
  out += relationship("rIdFonts", type + "fontTable", "fontTable.xml");
  if (document.Header.shown()) out += relationship("rIdHeader", type + "header", "header1.xml");
  if (document.Footer.shown()) out += relationship("rIdFooter", type + "footer", "footer1.xml");
  out += "</Relationships>";
  return out;
}

std::string coreProperties(const std::string& title) {
  std::string out = kXmlDeclaration;
  out += "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>";
  // The title is free text and has to be escaped.
  appendEscaped(out, title);
  out += "</dc:title></cp:coreProperties>";
  return out;
}

}  // namespace

void WriteDocx(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  const PageFrame page(options.paper, document);
  const std::string title = documentTitle(document, options);
  ZipPackage package(options.date);
  package.addShared("[Content_Types].xml", contentTypesXml(document));
  package.addShared("_rels/.rels", packageRelationships());
  const SideMargins margins = textBandMargins(document, page);
  const ParagraphStyles styles(document, page, margins);
  DocxBody body(document, page, margins, styles);
  package.addPieces("word/document.xml", [&body](std::string& out) { return body.next(out); });
  package.addShared("word/_rels/document.xml.rels", documentRelationships(document));
  package.addShared("word/styles.xml", stylesXml(page, options.face, styles));
  package.addShared("word/fontTable.xml", fontTableXml(options.face));
  if (document.Header.shown())
    package.add("word/header1.xml", pagePart("hdr", "Header", pageTextOnItsRow(document.Header, page), page, margins));
  if (document.Footer.shown())
    package.add("word/footer1.xml", pagePart("ftr", "Footer", pageTextOnItsRow(document.Footer, page), page, margins));
  package.add("docProps/core.xml", coreProperties(title));
  sink(package.finish());
}
