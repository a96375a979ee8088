#include "html_writer.h"

#include <map>
#include <tuple>

namespace {

// One class of the style sheet for each set of margins and alignment in the document.
using BoxKey = std::tuple<int, int, int, Alignment>;

BoxKey boxKey(const ParagraphFormat& format) {
  return {format.LeftMargin, format.IndentMargin, format.RightMargin, format.Align};
}

// The tags of a run's styles, outermost first.
constexpr std::pair<TextStyle, const char*> kStyleTags[] = {
    {kBold, "b"}, {kUnderline, "u"}, {kSubscript, "sub"}, {kSuperscript, "sup"}};

void appendRuns(std::string& out, const std::vector<TextRun>& runs, bool bold = false) {
  if (bold) out += "<b>";
  for (const TextRun& run : runs) {
    for (const auto& [style, tag] : kStyleTags)
      if (run.Style & style) out.append("<").append(tag).append(">");
    appendEscaped(out, run.Text);
    for (auto tag = std::rbegin(kStyleTags); tag != std::rend(kStyleTags); ++tag)
      if (run.Style & tag->first) out.append("</").append(tag->second).append(">");
  }
  if (bold) out += "</b>";
}

void appendPageText(std::string& out, const char* element, const PageText& text) {
  if (!text.shown()) return;
  out.append("<").append(element).append(" style=\"text-align: ").append(alignmentNames(text.Align).css).append("\">");
  appendRuns(out, text.Runs, text.Bold);
  out.append("</").append(element).append(">\n");
}

}  // namespace

void WriteHtml(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  const PageGeometry page(options.paper, document.Layout);
  std::map<BoxKey, int> classes;
  for (const Paragraph& paragraph : document.Paragraphs)
    classes.emplace(boxKey(paragraph.Format), static_cast<int>(classes.size()));

  ByteBuffer buffer(sink);
  std::string& out = buffer.text();
  const std::string title = documentTitle(document, options);
  out += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
  appendEscaped(out, title);
  out += "</title>\n<style>\n";
  // The page's width, so that the margins stand where Quill put them; tabs and runs of blanks
  // are kept as typed.
  out += "body { margin: 1em auto; width: " + page.text(page.width()) + "; }\n";
  out += "p { margin-top: 0; margin-bottom: 0; white-space: pre-wrap; }\n";
  out += "header, footer { margin: 1em " + page.text(page.columns(8)) + "; white-space: pre-wrap; }\n";
  out += ".page-break { break-before: page; }\n";
  for (const auto& [key, number] : classes) {
    ParagraphFormat format;
    std::tie(format.LeftMargin, format.IndentMargin, format.RightMargin, format.Align) = key;
    const ParagraphBox box = paragraphBox(page, format);
    out += ".f" + std::to_string(number) + " { margin-left: " + page.text(box.left) +
           "; text-indent: " + page.text(box.firstLine) + "; margin-right: " + page.text(box.right) +
           "; text-align: " + alignmentNames(format.Align).css + "; }\n";
  }
  out += "</style>\n</head>\n<body>\n";
  appendPageText(out, "header", document.Header);
  out += "<main>\n";
  for (const Paragraph& paragraph : document.Paragraphs) {
    out += "<p class=\"f" + std::to_string(classes[boxKey(paragraph.Format)]);
    if (paragraph.PageBreakBefore) out += " page-break";
    out += "\">";
    // An empty paragraph keeps its line.
    if (paragraph.Runs.empty())
      out += "<br>";
    else
      appendRuns(out, paragraph.Runs);
    out += "</p>\n";
    buffer.flushWhenFull();
  }
  out += "</main>\n";
  appendPageText(out, "footer", document.Footer);
  out += "</body>\n</html>\n";
  buffer.flush();
}
