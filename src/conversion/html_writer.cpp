#include "html_writer.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "laid_out_pages.h"

namespace {

// One class of the style sheet for each set of margins and alignment in the document.
using BoxKey = std::tuple<int, int, int, Alignment>;

BoxKey boxKey(const ParagraphFormat& format) {
  return {format.LeftMargin, format.IndentMargin, format.RightMargin, format.Align};
}

// The tags of a run's styles, outermost first.
constexpr std::pair<TextStyle, const char*> kStyleTags[] = {
    {kBold, "b"}, {kItalic, "i"}, {kUnderline, "u"}, {kSubscript, "sub"}, {kSuperscript, "sup"}};

// A run's text: a line break inside the paragraph is <br>, each tab the blanks that reach its
// stop (`tabs`, taken in order; a tab without one is a blank).
void appendText(std::string& out, std::string_view text, const std::vector<int>& tabs, std::size_t& tab) {
  for (;;) {
    const std::size_t special = appendEscapedUntil(out, text, kStopAtTab | kStopAtLineBreak);
    if (special == text.size()) return;
    if (text[special] == '\n') {
      out += "<br>";
    } else {
      out.append(tab < tabs.size() ? static_cast<std::size_t>(std::max(tabs[tab], 1)) : 1, ' ');
      ++tab;
    }
    text.remove_prefix(special + 1);
  }
}

void appendRuns(std::string& out, const std::vector<TextRun>& runs, const std::vector<int>& tabs = {},
                bool bold = false) {
  if (bold) out += "<b>";
  std::size_t tab = 0;
  for (const TextRun& run : runs) {
    for (const auto& [style, tag] : kStyleTags)
      if (run.Style & style) out.append("<").append(tag).append(">");
    appendText(out, run.Text, tabs, tab);
    for (auto tag = std::rbegin(kStyleTags); tag != std::rend(kStyleTags); ++tag)
      if (run.Style & tag->first) out.append("</").append(tag->second).append(">");
  }
  if (bold) out += "</b>";
}

// The header or footer as the screen shows it, once: a web page has no page numbers of its own,
// so the "nnn" is left out there; the printed pages carry them (pageMarginBoxes). `style` is
// what it takes besides its alignment.
void appendPageText(std::string& out, const char* element, const PageText& text, std::string_view style = {}) {
  if (!text.shown()) return;
  out.append("<").append(element).append(" style=\"text-align: ").append(alignmentNames(text.Align).css);
  out.append(style).append("\">");
  appendRuns(out, withoutPageNumbers(text.Runs), {}, text.Bold);
  out.append("</").append(element).append(">\n");
}

// A CSS string of the text: quotes and backslashes escaped, "<" too (the style sheet is inside
// an HTML element), other controls as blanks.
std::string cssString(std::string_view text) {
  std::string out = "\"";
  for (const char c : xmlSafeText(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '<') {
      out += "\\3C ";
    } else {
      out += static_cast<unsigned char>(c) < ' ' ? ' ' : c;
    }
  }
  return out + "\"";
}

// The face as CSS names it, with the fallbacks a reader looks for when it is missing: for the
// default, "Liberation Mono", "Courier New", monospace.
std::string cssFontFamily(const Face& face) {
  std::string family = cssString(face.family) + ", ";
  if (face.isDefault()) family += cssString(kFallbackFace) + ", ";
  return family + "monospace";
}

// The header or footer on every printed page: a margin box of the page at the header's (or
// footer's) line, its text around counter(page) where Quill printed "nnn".
std::string pageMarginBox(const char* where, const PageText& text, const PageFrame& frame, double paddingTop) {
  if (!text.shown()) return "";
  static const char* const kSides[] = {"left", "center", "right"};
  const char* side = text.Align == PageTextAlignment::Left ? kSides[0] : text.Align == PageTextAlignment::Right ? kSides[2] : kSides[1];
  std::string content;
  const std::string plain = plainText(text.Runs);
  const std::vector<std::string_view> pieces = splitAtPageNumbers(plain);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) content += " counter(page) ";
    content += cssString(pieces[i]);
  }
  const ParagraphBox box = pageTextBox(frame, text);
  std::string out = std::string("  @") + where + "-" + side + " { content: " + content +
                    "; vertical-align: top; text-align: " + side + "; white-space: pre; padding-top: " +
                    frame.pointsText(paddingTop) + "; padding-left: " + frame.pointsText(box.left) +
                    "; padding-right: " + frame.pointsText(box.right) + ";";
  if (text.Bold) out += " font-weight: bold;";
  return out + " }\n";
}

// The printed page: the paper, the body between its first and last lines, the header and footer
// in the margins at their lines in the body's face (the margins take theirs from the page, not
// the body), numbered from the document's first page number.
void appendPageRules(std::string& out, const QuillDocument& document, const PageText& header, const PageText& footer,
                     const PageFrame& frame, const Face& face) {
  const double top = frame.rowY(frame.bodyFirstRow()), bottom = frame.bodyEnd();
  out += std::string("@page {\n  size: ") + (frame.paper() == Paper::A4 ? "A4" : "letter") +
         ";\n  margin: " + frame.pointsText(top) + " 0 " + frame.pointsText(frame.paperHeight() - bottom) + " 0;\n" +
         "  font-family: " + cssFontFamily(face) + ";\n  font-size: " + frame.pointsText(frame.fontSize()) + ";\n";
  out += pageMarginBox("top", header, frame, frame.rowY(frame.headerRow()));
  out += pageMarginBox("bottom", footer, frame, frame.rowY(frame.footerRow()) - bottom);
  out += "}\n@page :first { counter-increment: page " + std::to_string(document.Layout.FirstPageNumber) + "; }\n";
  out += "@media print {\n  body { margin: 0; width: auto; }\n  header, footer { display: none; }\n}\n";
}

// The columns each tab of the paragraph takes, where it has any: counted in one pass where no
// line breaks before the last tab, laid out where one does.
const std::vector<int>& tabsOf(const Paragraph& paragraph, const QuillDocument& document, const PageFrame& frame,
                               std::vector<int>& tabs) {
  if (!tabBlanksInOnePass(paragraph, document, frame, tabs)) tabs = tabBlanks(paragraph, document, frame);
  return tabs;
}

// The margins of a header or footer box, as CSS.
std::string pageTextMargins(const PageFrame& frame, const PageText& text) {
  const ParagraphBox box = pageTextBox(frame, text);
  return "margin: 1em " + frame.pointsText(box.right) + " 1em " + frame.pointsText(box.left);
}

// A paragraph format's margins, first-line indent and alignment, as CSS declarations.
std::string paragraphStyle(const PageFrame& frame, const ParagraphFormat& format) {
  const ParagraphBox box = paragraphBox(frame, format);
  return "margin-left: " + frame.pointsText(box.left) + "; text-indent: " + frame.pointsText(box.firstLine) +
         "; margin-right: " + frame.pointsText(box.right) + "; text-align: " + alignmentNames(format.Align).css;
}

// The width of the paper, so that the margins stand where Quill put them, in the face and size
// of the page layout, a line of the page a line here.
std::string paperStyle(const PageFrame& frame) {
  return "width: " + frame.pointsText(frame.paperWidth()) + "; font-size: " + frame.pointsText(frame.fontSize()) +
         "; line-height: " + frame.pointsText(frame.lineHeight());
}

// The paragraphs of the document, each with the attributes `attributes` gives its format and
// whether a page break comes before it.
template <class Attributes>
void appendParagraphs(ByteBuffer& buffer, const QuillDocument& document, const PageFrame& frame,
                      Attributes attributes) {
  std::string& out = buffer.text();
  std::vector<int> tabs;
  for (const Paragraph& paragraph : document.Paragraphs) {
    out += "<p" + attributes(paragraph.Format, paragraph.PageBreakBefore) + ">";
    // An empty paragraph keeps its line.
    if (paragraph.Runs.empty())
      out += "<br>";
    else
      appendRuns(out, paragraph.Runs, tabsOf(paragraph, document, frame, tabs));
    out += "</p>\n";
    buffer.flushWhenFull();
  }
}

}  // namespace

void WriteHtml(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  const PageFrame frame(options.paper, document);
  // On the screen as on the printed page, as they stand on their rows.
  const PageText header = pageTextOnItsRow(document.Header, frame), footer = pageTextOnItsRow(document.Footer, frame);
  std::map<BoxKey, int> classes;
  for (std::size_t i = 0; i < document.Paragraphs.size(); ++i)
    classes.emplace(boxKey(document.Paragraphs.format(i)), static_cast<int>(classes.size()));

  ByteBuffer buffer(sink);
  std::string& out = buffer.text();
  out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
  appendEscaped(out, documentTitle(document, options));
  out += "</title>\n<style>\n";
  // Runs of blanks are kept as typed.
  out += "body { margin: 1em auto; " + paperStyle(frame) + "; font-family: " + cssFontFamily(options.face) + "; }\n";
  out += "p { margin-top: 0; margin-bottom: 0; white-space: pre-wrap; }\n";
  for (const auto& [element, text] : {std::pair{"header", &header}, {"footer", &footer}})
    out += std::string(element) + " { " + pageTextMargins(frame, *text) + "; white-space: pre-wrap; }\n";
  out += ".page-break { break-before: page; }\n";
  for (const auto& [key, number] : classes) {
    ParagraphFormat format;
    std::tie(format.LeftMargin, format.IndentMargin, format.RightMargin, format.Align) = key;
    out += ".f" + std::to_string(number) + " { " + paragraphStyle(frame, format) + "; }\n";
  }
  appendPageRules(out, document, header, footer, frame, options.face);
  out += "</style>\n</head>\n<body>\n";
  appendPageText(out, "header", header);
  out += "<main>\n";
  appendParagraphs(buffer, document, frame, [&classes](const ParagraphFormat& format, bool pageBreak) {
    return " class=\"f" + std::to_string(classes[boxKey(format)]) + (pageBreak ? " page-break\"" : "\"");
  });
  out += "</main>\n";
  appendPageText(out, "footer", footer);
  out += "</body>\n</html>\n";
  buffer.flush();
}

void WriteHtmlPageStart(std::string_view title, const FormatOptions& options, const DataSink& sink) {
  std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
  appendEscaped(out, title);
  out += "</title>\n<style>\n";
  out += "body { margin: 1em auto; font-family: " + cssFontFamily(options.face) + "; }\n";
  out += "section { margin: 0 auto 3em auto; }\n";
  out += "p { margin-top: 0; margin-bottom: 0; white-space: pre-wrap; }\n";
  out += "header, footer { white-space: pre-wrap; }\n";
  out += ".page-break, section + section { break-before: page; }\n";
  out += std::string("@page { size: ") + (options.paper == Paper::A4 ? "A4" : "letter") + "; margin: 10mm 0; }\n";
  out += "</style>\n</head>\n<body>\n";
  sink(out);
}

void WriteHtmlSection(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  const PageFrame frame(options.paper, document);
  const PageText header = pageTextOnItsRow(document.Header, frame), footer = pageTextOnItsRow(document.Footer, frame);
  ByteBuffer buffer(sink);
  std::string& out = buffer.text();
  out += "<section style=\"" + paperStyle(frame) + "\">\n<h1>";
  appendEscaped(out, documentTitle(document, options));
  out += "</h1>\n";
  appendPageText(out, "header", header, "; " + pageTextMargins(frame, header));
  appendParagraphs(buffer, document, frame, [&frame](const ParagraphFormat& format, bool pageBreak) {
    return " style=\"" + paragraphStyle(frame, format) + "\"" + (pageBreak ? " class=\"page-break\"" : "");
  });
  appendPageText(out, "footer", footer, "; " + pageTextMargins(frame, footer));
  out += "</section>\n";
  buffer.flush();
}

void WriteHtmlPageEnd(const DataSink& sink) { sink("</body>\n</html>\n"); }
