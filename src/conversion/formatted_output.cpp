#include "formatted_output.h"

// SSE2 is part of every x86-64 processor: the XML text is looked through 16 bytes at a time there.
#if defined(__SSE2__) || defined(_M_X64)
#define PLAINTEX_XML_SSE2 1
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include "laid_out_pages.h"

ParagraphBox paragraphBox(const PageFrame& frame, const ParagraphFormat& format) {
  const PageFrame::Margins margins = frame.margins(format);
  return ParagraphBox{frame.columnX(margins.left), frame.columnX(margins.indent) - frame.columnX(margins.left),
                      frame.paperWidth() - frame.columnX(margins.right)};
}

ParagraphBox pageTextBox(const PageFrame& frame, const PageText& text) {
  const FixedPitchMeasure measure(frame.pitch());
  double width = 0;
  for (const TextRun& run : text.Runs) width += measure.width(run.Text, run.Style);
  const PageFrame::Columns columns = frame.pageTextColumns(width);
  return ParagraphBox{frame.columnX(columns.left), 0, frame.paperWidth() - frame.columnX(columns.right)};
}

SideMargins textBandMargins(const QuillDocument& document, const PageFrame& frame) {
  SideMargins margins{frame.paperWidth(), frame.paperWidth()};
  const auto take = [&margins](const ParagraphBox& box) {
    margins.left = std::min({margins.left, box.left, box.left + box.firstLine});
    margins.right = std::min(margins.right, box.right);
  };
  const ParagraphList& paragraphs = document.Paragraphs;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) take(paragraphBox(frame, paragraphs.format(i)));
  for (const PageText* text : {&document.Header, &document.Footer})
    if (text->shown()) take(pageTextBox(frame, pageTextOnItsRow(*text, frame)));
  if (margins.left > frame.paperWidth() / 2) margins = {PageFrame::kEdgeClearance, PageFrame::kEdgeClearance};
  return margins;
}

std::vector<TabStop> tabStopsOf(const QuillDocument& document, const PageFrame& frame, const ParagraphFormat& format) {
  if (format.TabTable >= 0 && static_cast<std::size_t>(format.TabTable) < document.TabTables.size())
    return document.TabTables[static_cast<std::size_t>(format.TabTable)];
  std::vector<TabStop> stops;
  for (int column = kDefaultTabColumns; column < frame.margins(format).right; column += kDefaultTabColumns)
    stops.push_back(TabStop{column, TabKind::Left});
  return stops;
}

ParagraphBox insideMargins(ParagraphBox box, const SideMargins& margins) {
  return ParagraphBox{box.left - margins.left, box.firstLine, box.right - margins.right};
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

// Before a blank, where no renderer breaks after the blanks that follow: an opening bracket
// (Unicode's rule LB14).
bool holdsBlanksAfter(char c) { return c == '(' || c == '[' || c == '{'; }
// After a blank, where no renderer breaks before: closing brackets and the punctuation that
// never starts a line (rule LB13); and after a quote, before an opening bracket (LB15).
bool holdsBlanksBefore(char c) {
  switch (c) {
    case ')': case ']': case '}': case '!': case '?': case ',': case '.': case ':': case ';': case '/': return true;
    default: return false;
  }
}
bool isQuote(char c) { return c == '"' || c == '\''; }

}  // namespace

std::vector<TextRun> withQuillLineBreaks(const std::vector<TextRun>& runs, InWordBreaks inWord) {
  std::vector<TextRun> out;
  out.reserve(runs.size());
  const auto endsLine = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
  // The byte after run r's byte i, in the runs that follow too; '\0' at the end.
  const auto next = [&runs](std::size_t r, std::size_t i) {
    for (++i; r < runs.size(); ++r, i = 0)
      if (i < runs[r].Text.size()) return runs[r].Text[i];
    return '\0';
  };
  char last = '\0';          // the byte before the run's first
  char beforeBlanks = '\0';  // the byte before the blanks being read; '\0' at a line's start
  bool inBlanks = false;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::string& text = runs[r].Text;
    std::string marked;
    std::size_t copied = 0;  // the bytes of `text` before this one are in `marked`
    const auto insert = [&](std::size_t at, std::string_view mark, std::size_t replaced) {
      if (marked.empty()) marked.reserve(text.size() + 16);
      marked.append(text, copied, at - copied).append(mark);
      copied = at + replaced;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == ' ') {
        if (!inBlanks) beforeBlanks = i > 0 ? text[i - 1] : last;
        if (endsLine(beforeBlanks)) beforeBlanks = '\0';
        inBlanks = true;
        continue;
      }
      if (inBlanks) {
        inBlanks = false;
        if (!endsLine(c) && beforeBlanks != '\0' &&
            (holdsBlanksAfter(beforeBlanks) || holdsBlanksBefore(c) || (isQuote(beforeBlanks) && holdsBlanksAfter(c))))
          insert(i, kZeroWidthSpace, 0);
      }
      if (inWord != InWordBreaks::Marked || !breaksWordAfter(c)) continue;
      const char after = i + 1 < text.size() ? text[i + 1] : next(r, i);
      if (after == '\0' || after == ' ' || endsLine(after)) continue;
      if (c == '-')
        insert(i, kNonBreakingHyphen, 1);
      else
        insert(i + 1, kWordJoiner, 0);
    }
    if (!text.empty()) last = text.back();
    if (copied == 0 && marked.empty()) {
      out.push_back(runs[r]);
    } else {
      marked.append(text, copied);
      out.push_back(TextRun{std::move(marked), runs[r].Style});
    }
  }
  return out;
}

namespace {

// The length of the well-formed UTF-8 character at the start of `text`, or 0 where its bytes
// start none or it is a noncharacter (U+FDD0 to U+FDEF, the last two of every plane), which
// neither XML nor HTML takes as text.
std::size_t characterLength(std::string_view text) {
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
  if ((code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE) return 0;
  return length;
}

// Whether the character of `length` bytes at the start of `text` is DEL or a C1 control
// (U+0080 to U+009F): XML 1.0 lets them through, but an HTML parser stops at them and they
// mean nothing in a document, so they are left out as the C0 controls are.
bool isDeleteOrC1(std::string_view text, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[0]);
  return lead == 0x7F || (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0);
}

// Where the bytes from `i` on stop being ones that need nothing: ASCII from the blank up, and
// no special when `escape`, and no blank after a blank when `blanks` (`afterBlank`: the byte
// before `i` is one, or stands for one). The rest (controls, tab and line ends among them, and
// every byte from 0x80) is for the caller to look at. 16 bytes at a time where SSE2 is there.
std::size_t plainRunEnd(std::string_view text, std::size_t i, bool escape, bool blanks, bool afterBlank) {
#ifdef PLAINTEX_XML_SSE2
  const auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // The signed compare below the blank also takes in every byte from 0x80 up.
    __m128i odd = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(' ')), is(bytes, '\x7f'));
    if (escape)
      odd = _mm_or_si128(odd, _mm_or_si128(_mm_or_si128(is(bytes, '&'), is(bytes, '<')),
                                           _mm_or_si128(is(bytes, '>'), is(bytes, '"'))));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(odd));
    if (blanks) {
      // A blank whose byte before is one: the blanks' bits against themselves moved up by one.
      const auto blank = static_cast<unsigned>(_mm_movemask_epi8(is(bytes, ' ')));
      mask |= blank & (blank << 1 | (afterBlank ? 1u : 0u));
      afterBlank = blank & 0x8000;
    }
    if (mask) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
#endif
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < ' ' || c >= 0x7F || (escape && (c == '&' || c == '<' || c == '>' || c == '"'))) return i;
    if (blanks && c == ' ' && afterBlank) return i;
    afterBlank = c == ' ';
  }
  return i;
}

// The one pass of appendEscapedUntil and xmlSafeText: `escape` says whether the specials become
// references; it stops at the first byte of `stops`.
std::size_t appendXmlText(std::string& out, std::string_view text, bool escape, unsigned stops, bool afterBlank) {
  const bool blanks = stops & kStopAtRepeatedBlank;
  std::size_t start = 0;  // the first byte not yet appended
  std::size_t i = plainRunEnd(text, 0, escape, blanks, afterBlank);
  for (; i < text.size(); i = plainRunEnd(text, i, escape, blanks, text[i - 1] == ' ')) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c == '\t' && (stops & kStopAtTab)) || (c == '\n' && (stops & kStopAtLineBreak)) || (c == ' ' && blanks)) break;
    const std::size_t length = c >= 0x80 ? characterLength(text.substr(i)) : 1;
    const bool control = isDeleteOrC1(text.substr(i), length);
    const bool kept =
        !control && (c >= 0x80 ? length > 0 : c == '\t' || c == '\n' || c == '\r' || (c >= ' ' && !escape));
    if (kept) {
      i += length;
      continue;
    }
    out.append(text, start, i - start);
    if (control) {  // left out whole
      start = i += length;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (c >= 0x80) out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is no character
        break;                                // a control character XML forbids: left out
    }
    start = ++i;
  }
  out.append(text, start, i - start);
  return i;
}

}  // namespace

std::size_t appendEscapedUntil(std::string& out, std::string_view text, unsigned stops, bool afterBlank) {
  return appendXmlText(out, text, true, stops, afterBlank);
}

void appendEscaped(std::string& out, std::string_view text) { appendXmlText(out, text, true, 0, false); }

std::string xmlSafeText(std::string_view text) {
  std::string out;
  appendXmlText(out, text, false, 0, false);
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
