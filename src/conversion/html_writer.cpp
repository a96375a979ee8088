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

bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the UTF-8 character that starts at `at`.
std::size_t characterLength(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return end - at;
}

// Text without tabs and line breaks, with the places where a browser would break against Quill
// (withQuillLineBreaks) held: a character a browser breaks a word after is held to the next one
// in an element that does not wrap, and a zero-width space lets the line break as <wbr>, so that
// the text keeps the characters as typed.
void appendHeldText(std::string& out, std::string_view text) {
  const auto held = [&text](std::size_t from) {
    while (from < text.size() && text[from] != '\xE2' && !breaksWordAfter(text[from])) ++from;
    return from < text.size() ? from : std::string_view::npos;
  };
  std::size_t start = 0;
  for (std::size_t i = held(0); i != std::string_view::npos; i = held(i)) {
    if (text.substr(i).starts_with(kZeroWidthSpace)) {
      appendEscaped(out, text.substr(start, i - start));
      out += "<wbr>";
      start = i = i + kZeroWidthSpace.size();
      continue;
    }
    if (!breaksWordAfter(text[i]) || i + 1 == text.size() || isBlankByte(text[i + 1])) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    for (;;) {  // "a--b": every character that would let the line break, with the one after it
      const std::size_t last = end;
      end += characterLength(text, end);
      if (!breaksWordAfter(text[last]) || end == text.size() || isBlankByte(text[end])) break;
    }
    appendEscaped(out, text.substr(start, i - start));
    out += "<span class=\"held\">";
    appendEscaped(out, text.substr(i, end - i));
    out += "</span>";
    start = i = end;
  }
  appendEscaped(out, text.substr(start));
}

// The bytes of a paragraph's text whose blanks keep their width in a justified line: from `from`
// up to `until`.
struct FixedBlanks {
  std::size_t from = 0, until = 0;
  // The same bytes counted from `length` bytes further on.
  FixedBlanks after(std::size_t length) const {
    return {from - std::min(from, length), until - std::min(until, length)};
  }
};

// A run's text: a line break inside the paragraph is <br>, each tab a box as wide as the columns
// it takes to its stop (`tabs`, taken in order; a tab without one is a blank's width), which a
// justified line does not stretch as it would blanks; the tab is kept inside for a copy of the
// text. The blanks of `fixed` are boxes a column wide (class "b"): Quill widened only the blanks
// after a line's last tab. The frame gives a column's width.
void appendText(std::string& out, std::string_view text, const std::vector<int>& tabs, std::size_t& tab,
                FixedBlanks fixed, const PageFrame& frame) {
  std::size_t at = 0;  // of `text` in the run
  for (;;) {
    std::size_t special = 0;
    while (special < text.size() && text[special] != '\t' && text[special] != '\n') ++special;
    if (special == text.size()) special = std::string_view::npos;
    std::string_view piece = text.substr(0, special);
    for (std::size_t blank = piece.find(' '); blank != std::string_view::npos && at + blank < fixed.until;
         blank = piece.find(' ')) {
      appendHeldText(out, piece.substr(0, blank + (at + blank < fixed.from ? 1 : 0)));
      if (at + blank >= fixed.from) out += "<span class=\"b\"> </span>";
      piece.remove_prefix(blank + 1);
      at += blank + 1;
    }
    appendHeldText(out, piece);
    at += piece.size() + 1;
    if (special == std::string_view::npos) return;
    if (text[special] == '\n') {
      out += "<br>";
    } else {
      const int columns = tab < tabs.size() ? std::max(tabs[tab], 0) : 1;
      out += "<span class=\"tab\" style=\"width: " + frame.pointsText(columns * frame.pitch()) + "\">\t</span>";
      ++tab;
    }
    text.remove_prefix(special + 1);
  }
}

// `fixed`: the bytes of the runs whose blanks keep their width in a justified line (appendText).
void openTags(std::string& out, unsigned char style) {
  for (const auto& [bit, tag] : kStyleTags)
    if (style & bit) out.append("<").append(tag).append(">");
}
void closeTags(std::string& out, unsigned char style) {
  for (auto tag = std::rbegin(kStyleTags); tag != std::rend(kStyleTags); ++tag)
    if (style & tag->first) out.append("</").append(tag->second).append(">");
}

// Where a run ends in a character a browser breaks a word after and the next run goes on with
// the word, the two characters are held together across the runs' elements: each in its own
// styles, inside one element that does not wrap.
void appendRuns(std::string& out, const std::vector<TextRun>& runs, const PageFrame& frame,
                const std::vector<int>& tabs = {}, bool bold = false, FixedBlanks fixed = {}) {
  if (bold) out += "<b>";
  std::size_t tab = 0;
  std::size_t skip = 0;  // the bytes of the run that were written with the run before it
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const TextRun& run = runs[r];
    const std::string_view text = std::string_view(run.Text).substr(skip);
    if (skip > 0 && text.empty()) {  // all of it held with the run before
      fixed = fixed.after(run.Text.size());
      skip = 0;
      continue;
    }
    const TextRun* next = r + 1 < runs.size() ? &runs[r + 1] : nullptr;
    const bool held = !text.empty() && breaksWordAfter(text.back()) && next && !next->Text.empty() &&
                      !isBlankByte(next->Text.front());
    openTags(out, run.Style);
    appendText(out, held ? text.substr(0, text.size() - 1) : text, tabs, tab, fixed.after(skip), frame);
    closeTags(out, run.Style);
    fixed = fixed.after(run.Text.size());
    skip = 0;
    if (!held) continue;
    out += "<span class=\"held\">";
    openTags(out, run.Style);
    appendEscaped(out, text.substr(text.size() - 1));
    closeTags(out, run.Style);
    skip = characterLength(next->Text, 0);
    openTags(out, next->Style);
    appendEscaped(out, std::string_view(next->Text).substr(0, skip));
    closeTags(out, next->Style);
    out += "</span>";
  }
  if (bold) out += "</b>";
}

// The header or footer as the screen shows it, once: a web page has no page numbers of its own,
// so the "nnn" shows the first page's number `firstPage` there; the printed pages carry each
// its own (pageMarginBoxes). `style` is what it takes besides its alignment.
void appendPageText(std::string& out, const char* element, const PageText& text, const PageFrame& frame,
                    int firstPage, std::string_view style = {}) {
  if (!text.shown()) return;
  out.append("<").append(element).append(" style=\"text-align: ").append(alignmentNames(text.Align).css);
  out.append(style).append("\">");
  appendRuns(out, withPageNumber(text.Runs, firstPage), frame, {}, text.Bold);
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
         "; line-height: " + frame.pointsText(frame.lineHeight()) + "; --column: " + frame.pointsText(frame.pitch());
}

// The blanks of a justified paragraph that Quill did not widen: those before its last tab on the
// tab's line. That line starts after a line break, or at most a line's columns before the tab;
// the blanks of those columns keep their width (of a line before the tab's line too, which Quill
// widened: the price of not knowing where the browser's lines start).
FixedBlanks fixedBlanksOf(const std::vector<TextRun>& runs, const PageFrame& frame, const ParagraphFormat& format) {
  if (format.Align != Alignment::Justified) return {};
  std::string text;
  for (const TextRun& run : runs) text += run.Text;
  const std::size_t tab = text.rfind('\t');
  if (tab == std::string::npos) return {};
  const PageFrame::Margins margins = frame.margins(format);
  std::size_t from = tab;
  for (int columns = margins.right - std::min(margins.left, margins.indent); from > 0 && columns > 0; --from)
    if (text[from - 1] == '\n') break;
    else if ((static_cast<unsigned char>(text[from - 1]) & 0xC0) != 0x80) --columns;
  return {from, tab};
}

// A paragraph's text, with the places held where Quill breaks its lines and a browser would not
// (withQuillLineBreaks) and the blanks Quill did not widen kept as wide as they are.
void appendParagraphRuns(std::string& out, const Paragraph& paragraph, const QuillDocument& document,
                         const PageFrame& frame, std::vector<int>& tabs) {
  const std::vector<TextRun> runs = withQuillLineBreaks(paragraph.Runs, InWordBreaks::Unmarked);
  appendRuns(out, runs, frame, tabsOf(paragraph, document, frame, tabs), false,
             fixedBlanksOf(runs, frame, paragraph.Format));
}

// The style of the paragraphs and of what they hold. A paragraph's lines go to the next page as
// the page fills, one at a time, as Quill's did (CSS knows no 0 here; 1 is as little); runs of
// blanks are kept as typed. Scripts are smaller and off the line as on our PDF's pages, moved
// without making their line taller (nor reaching out of the page's first line), an underline
// moving with them instead of crossing them (and unbroken between their spaced letters); in a
// fixed-pitch face each of their characters keeps its column, the smaller glyph in its middle
// (the face's "0" is a column: 1ch), so that the columns after them hold.
std::string paragraphStyles(const Face& face) {
  std::string out =
      "p { margin-top: 0; margin-bottom: 0; white-space: pre-wrap; orphans: 1; widows: 1; }\n"
      ".tab { display: inline-block; }\n.b { display: inline-block; width: var(--column); }\n"
      ".held { white-space: nowrap; }\n"
      "sub, sup { font-size: 70%; vertical-align: baseline; position: relative; "
      "text-decoration-skip-ink: none; }\n"
      "sup { top: -0.3571em; }\nsub { top: 0.2143em; }\n";
  if (face.fixedPitch) out += "sub, sup { letter-spacing: 0.4286ch; left: 0.2143ch; }\n";
  return out;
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
      appendParagraphRuns(out, paragraph, document, frame, tabs);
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
  out += "body { margin: 1em auto; " + paperStyle(frame) + "; font-family: " + cssFontFamily(options.face) + "; }\n";
  out += paragraphStyles(options.face);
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
  appendPageText(out, "header", header, frame, document.Layout.FirstPageNumber);
  out += "<main>\n";
  appendParagraphs(buffer, document, frame, [&classes](const ParagraphFormat& format, bool pageBreak) {
    return " class=\"f" + std::to_string(classes[boxKey(format)]) + (pageBreak ? " page-break\"" : "\"");
  });
  out += "</main>\n";
  appendPageText(out, "footer", footer, frame, document.Layout.FirstPageNumber);
  out += "</body>\n</html>\n";
  buffer.flush();
}

void WriteHtmlPageStart(std::string_view title, const FormatOptions& options, const DataSink& sink) {
  std::string out = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
  appendEscaped(out, title);
  out += "</title>\n<style>\n";
  out += "body { margin: 1em auto; font-family: " + cssFontFamily(options.face) + "; }\n";
  out += "section { margin: 0 auto 3em auto; }\n";
  out += paragraphStyles(options.face);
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
  appendPageText(out, "header", header, frame, document.Layout.FirstPageNumber, "; " + pageTextMargins(frame, header));
  appendParagraphs(buffer, document, frame, [&frame](const ParagraphFormat& format, bool pageBreak) {
    return " style=\"" + paragraphStyle(frame, format) + "\"" + (pageBreak ? " class=\"page-break\"" : "");
  });
  appendPageText(out, "footer", footer, frame, document.Layout.FirstPageNumber, "; " + pageTextMargins(frame, footer));
  out += "</section>\n";
  buffer.flush();
}

void WriteHtmlPageEnd(const DataSink& sink) { sink("</body>\n</html>\n"); }
