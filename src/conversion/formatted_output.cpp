#include "formatted_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

PageGeometry::PageGeometry(Paper paper, const PageLayout& layout)
    : width_(paper == Paper::A4 ? 21.0 : 8.5),
      height_(paper == Paper::A4 ? 29.7 : 11.0),
      // An endless page (length 0) is measured in the lines of Quill's usual page.
      pageLength_(layout.PageLength > 0 ? layout.PageLength : PageLayout{}.PageLength),
      inches_(paper == Paper::Letter) {}

std::string PageGeometry::text(double length) const {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f%s", length, inches_ ? "in" : "cm");
  return buffer;
}

long PageGeometry::twips(double length) const { return std::lround(length * (inches_ ? 1440.0 : 1440.0 / 2.54)); }

ParagraphBox paragraphBox(const PageGeometry& page, const ParagraphFormat& format) {
  const int left = std::clamp(format.LeftMargin, 0, 79);
  const int indent = std::clamp(format.IndentMargin, 0, 79);
  int right = std::clamp(format.RightMargin, 0, 80);
  if (right <= std::max(left, indent)) right = 80;
  return ParagraphBox{page.columns(left), page.columns(indent - left), page.columns(80 - right)};
}

std::string plainText(const std::vector<TextRun>& runs) {
  std::string text;
  for (const TextRun& run : runs) text += run.Text;
  return text;
}

void appendEscaped(std::string& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // One comparison passes every byte that needs nothing: all four specials lie below '?'.
    if (c > '>' || (c != '&' && c != '<' && c != '>' && c != '"')) continue;
    out.append(text, start, i - start);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += "&quot;"; break;
    }
    start = i + 1;
  }
  out.append(text, start, text.size() - start);
}

std::vector<std::string_view> splitAtPageNumbers(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t found = text.find("nnn");
    pieces.push_back(text.substr(0, found));
    if (found == std::string_view::npos) return pieces;
    text.remove_prefix(found + 3);
  }
}
