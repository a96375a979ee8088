#include "formatted_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

ParagraphBox paragraphBox(const PageFrame& frame, const ParagraphFormat& format) {
  const PageFrame::Margins margins = frame.margins(format);
  return ParagraphBox{frame.columnX(margins.left), frame.columnX(margins.indent) - frame.columnX(margins.left),
                      frame.paperWidth() - frame.columnX(margins.right)};
}

ParagraphBox pageTextBox(const PageFrame& frame, const PageText& text) {
  std::size_t characters = 0;
  for (const TextRun& run : text.Runs)
    for (const char c : run.Text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  const PageFrame::Columns columns = frame.pageTextColumns(static_cast<double>(characters) * frame.pitch());
  return ParagraphBox{frame.columnX(columns.left), 0, frame.paperWidth() - frame.columnX(columns.right)};
}


std::vector<TextRun> withoutPageNumbers(const std::vector<TextRun>& runs) {
  std::vector<TextRun> out;
  for (const TextRun& run : runs) {
    std::string text;
    for (std::string_view piece : splitAtPageNumbers(run.Text)) {
      // "Footer nnn of" is "Footer of", with one blank where the number stood.
      if (!text.empty() && text.back() == ' ' && !piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
      text += piece;
    }
    if (!text.empty()) out.push_back(TextRun{std::move(text), run.Style});
  }
  // The blanks that stood before the number go with it.
  while (!out.empty()) {
    std::string& last = out.back().Text;
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.pop_back();
    if (!last.empty()) break;
    out.pop_back();
  }
  return out;
}

std::string plainText(const std::vector<TextRun>& runs) {
  std::string text;
  for (const TextRun& run : runs) text += run.Text;
  return text;
}

namespace {

// The length of the well-formed UTF-8 character at the start of `text` that XML allows, or 0.
std::size_t allowedCharacterLength(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || text.size() < length) return 0;
  char32_t code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3F);
  }
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code == 0xFFFE || code == 0xFFFF) return 0;
  return length;
}

// The one pass of appendEscaped and xmlSafeText: `escape` says whether the specials become
// references.
void appendXmlText(std::string& out, std::string_view text, bool escape) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // One comparison passes most bytes that need nothing: all four specials lie below '?'.
    if (c > '>' && c < 0x80) continue;
    if (c >= 0x80) {
      const std::size_t length = allowedCharacterLength(text.substr(i));
      if (length > 0) {
        i += length - 1;
        continue;
      }
    } else if (c >= ' ' && (!escape || (c != '&' && c != '<' && c != '>' && c != '"'))) {
      continue;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      continue;
    }
    out.append(text, start, i - start);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (c >= 0x80) out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is no character
        break;                                // a control character XML forbids: left out
    }
    start = i + 1;
  }
  out.append(text, start, text.size() - start);
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) { appendXmlText(out, text, true); }

std::string xmlSafeText(std::string_view text) {
  std::string out;
  appendXmlText(out, text, false);
  return out;
}

std::string documentTitle(const QuillDocument& document, const FormatOptions& options) {
  std::string title = plainText(withoutPageNumbers(document.Header.Runs));
  if (title.empty()) title = options.title;
  return xmlSafeText(title);
}

const AlignmentNames& alignmentNames(Alignment align) {
  static const AlignmentNames left{"left", "start", "left"}, centre{"center", "center", "center"},
      justified{"justify", "justify", "both"};
  switch (align) {
    case Alignment::Centre: return centre;
    case Alignment::Justified: return justified;
    case Alignment::Left: break;
  }
  return left;
}

const AlignmentNames& alignmentNames(PageTextAlignment align) {
  static const AlignmentNames right{"right", "end", "right"};
  switch (align) {
    case PageTextAlignment::Left: return alignmentNames(Alignment::Left);
    case PageTextAlignment::Right: return right;
    default: return alignmentNames(Alignment::Centre);
  }
}
