// libFuzzer target: a document made from arbitrary bytes (its page layout, header, footer, tab
// table and paragraphs, their margins and text) laid out on pages in the fixed-pitch face, in a
// face of varying widths and in one wider than the columns, and as the laid-out text. On every
// page each row holds one line at most, the header and footer one line each on their rows within
// the paper's 10 mm (a heading not printed keeps no rows), the body's lines on the body's rows;
// no line reaches past its right margin but one of a single character wider than the line; and
// the lines hold every character of the paragraphs, in order. Its regressions (fuzz/page_layout_regressions) run in every test run too.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "laid_out_pages.h"
#include "laid_out_text.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Widths by the character: `scale` columns for every one (wide), or from 0.4 to 1.45 of a column
// by its first byte and bolder in bold (varying).
class TestMeasure : public TextMeasure {
 public:
  TestMeasure(double pitch, double scale) : pitch_(pitch), scale_(scale) {}
  double width(std::string_view text, unsigned char style) const override {
    double width = 0;
    for (const char c : text)
      if ((c & 0xC0) != 0x80)
        width += scale_ > 0 ? scale_ : 0.4 + 0.15 * (static_cast<unsigned char>(c) % 8) + (style & kBold ? 0.1 : 0);
    return width * pitch_;
  }
  double cellWidth() const override { return 0; }

 private:
  double pitch_, scale_;
};

struct Bytes {
  const std::uint8_t *at, *end;
  unsigned next() { return at < end ? *at++ : 0; }
};

// Text up to a zero byte: 0x01 is "nnn", 0x1E a soft hyphen, 0x10 to 0x13 toggle bold, underline,
// subscript and superscript, a byte from 0x80 the Latin-1 character, the rest as it is.
std::vector<TextRun> runsOf(Bytes& in) {
  std::vector<TextRun> runs(1);
  for (unsigned c; (c = in.next()) != 0;) {
    if (c >= 0x10 && c <= 0x13) {
      runs.push_back(TextRun{std::string(), static_cast<unsigned char>(runs.back().Style ^ (1u << (c - 0x10)))});
    } else if (c == 0x01) {
      runs.back().Text += "nnn";
    } else if (c == 0x1E) {
      runs.back().Text += "\xC2\xAD";
    } else if (c >= 0x80) {
      runs.back().Text += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      runs.back().Text += static_cast<char>(c);
    }
  }
  return runs;
}

// The characters that stand on a line: no blanks, tabs, line breaks, soft hyphens or hyphens
// (a line broken at a soft hyphen ends in one).
std::string inked(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\xC2\xAD") == 0) ++i;
    else if (std::string_view(" \t\n\r-").find(text[i]) == std::string_view::npos) out += text[i];
  }
  return out;
}

void checkPages(const QuillDocument& document, const PageFrame& frame, const TextMeasure& measure, bool endless) {
  const double edge = 72 * 10 / 25.4 - 1e-6;
  std::string laidOut, typed;
  double right = 0;  // the widest right margin
  for (const Paragraph& paragraph : document.Paragraphs) {
    for (const TextRun& run : paragraph.Runs) typed += inked(run.Text);
    right = std::max(right, frame.columnX(frame.margins(paragraph.Format).right));
  }
  // A heading cut to nothing (one that starts with a line break) takes no row.
  const bool headerShown = pageTextOnItsRow(document.Header, frame).shown();
  const bool footerShown = pageTextOnItsRow(document.Footer, frame).shown();
  PageLayouter pages(document, frame, measure, endless);
  std::size_t count = 0;
  int rowsBefore = 0;  // the page's or slice's before
  for (LaidOutPage page; pages.nextPage(page); ++count) {
    check(count < 100000);
    check(endless || page.rows == frame.pageLength());
    // An endless page's slice goes on from the row where the one before ended.
    check(page.firstRow == 0 || (endless && page.firstRow == rowsBefore));
    rowsBefore = page.rows;
    check(page.lines.size() <= PageLayouter::kSliceLines + 2u);
    int previous = page.firstRow - 1;
    for (const PlacedLine& line : page.lines) {
      check(line.row > previous && line.row < page.rows);  // one line a row
      previous = line.row;
      const bool header = headerShown && page.firstRow == 0 && &line == &page.lines.front();
      const bool footer = footerShown && line.paragraph == PlacedLine::kPageText && !header;
      check(!header || line.row == frame.headerRow());
      check(footer || header || line.row >= frame.bodyFirstRow());
      check(footer || header || endless || line.row < frame.bodyEndRow());
      check(!footer || endless || line.row == frame.footerRow());
      std::string text;
      double start = frame.paperWidth(), end = 0;
      for (const PlacedRun& run : line.runs)
        text += run.text, start = std::min(start, run.x), end = std::max(end, run.x + run.width);
      if (header || footer) {
        check(line.runs.empty() || (start >= edge && end <= frame.paperWidth() - edge));
        check(endless || (frame.rowY(line.row) >= edge && frame.rowY(line.row + 1) <= frame.paperHeight() - edge));
        continue;
      }
      laidOut += inked(text);
      // Past the right margin only a line of one character wider than the line itself.
      const auto characters = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80 && c != ' '; });
      check(end <= right + 1e-5 || characters == 1);
    }
  }
  check(laidOut == typed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{data, data + size};
  QuillDocument document;
  const unsigned flags = in.next();
  PageLayout& layout = document.Layout;
  layout.PageLength = static_cast<int>(in.next());
  layout.TopMargin = static_cast<int>(in.next() % 40), layout.BottomMargin = static_cast<int>(in.next() % 40);
  layout.HeaderMargin = static_cast<int>(in.next() % 40), layout.FooterMargin = static_cast<int>(in.next() % 40);
  layout.FirstPageNumber = static_cast<int>(in.next() * 8);
  const unsigned aligns = in.next();
  document.Header = PageText{runsOf(in), static_cast<PageTextAlignment>(aligns % 4), (flags & 4) != 0};
  document.Footer = PageText{runsOf(in), static_cast<PageTextAlignment>(aligns / 4 % 4), (flags & 8) != 0};
  document.TabTables.emplace_back();
  for (unsigned stops = in.next() % 8; stops > 0; --stops)
    document.TabTables[0].push_back(TabStop{static_cast<int>(in.next() % 140), static_cast<TabKind>(in.next() % 4)});
  while (in.at < in.end) {
    Paragraph paragraph;
    const unsigned form = in.next();
    paragraph.Format = ParagraphFormat{static_cast<int>(in.next() % 40), static_cast<int>(in.next() % 40),
                                       static_cast<int>(in.next() % 140), static_cast<Alignment>(form % 3),
                                       form & 4 ? 0 : -1};
    paragraph.PageBreakBefore = (form & 8) != 0;
    paragraph.Runs = runsOf(in);
    document.Paragraphs.push_back(std::move(paragraph));
  }
  const PageFrame frame(flags & 1 ? Paper::Letter : Paper::A4, document);
  check(frame.headerRow() <= frame.bodyFirstRow() && frame.bodyFirstRow() < frame.bodyEndRow() &&
        frame.bodyEndRow() <= frame.footerRow() + 1 && frame.footerRow() < frame.pageLength());
  // A heading that is printed keeps its row; one whose alignment is none keeps none.
  const bool header = document.Header.Align != PageTextAlignment::None;
  const bool footer = document.Footer.Align != PageTextAlignment::None;
  check(header == (frame.headerRow() < frame.bodyFirstRow()));
  check(footer == (frame.bodyEndRow() <= frame.footerRow()));
  const bool endless = (flags & 2) != 0;
  checkPages(document, frame, FixedPitchMeasure(frame.pitch()), endless);
  checkPages(document, frame, TestMeasure(frame.pitch(), 0), endless);
  checkPages(document, frame, TestMeasure(frame.pitch(), 1 + (flags >> 4) / 10.0), endless);

  // The laid-out text: its pages' lines, each page up to its footer, are the pages' rows.
  std::string text;
  WriteLaidOutText(document, FormatOptions{Paper(flags & 1), Face{}, std::string(), std::nullopt, {}},
                   [&text](std::string_view bytes) { text += bytes; });
  const FixedPitchMeasure fixed(frame.pitch());
  PageLayouter pages(document, frame, fixed, true);
  std::size_t start = 0;
  bool first = true;
  for (LaidOutPage page; pages.nextPage(page); first = false) {
    const std::size_t lines = page.lines.empty() ? 0 : static_cast<std::size_t>(page.lines.back().row + 1 - page.firstRow);
    if (!first && page.firstRow == 0) check(start < text.size() && text[start++] == '\f');
    for (std::size_t line = 0; line < lines; ++line) {
      start = text.find("\r\n", start);
      check(start != std::string::npos);
      start += 2;
    }
  }
  check(start == text.size());
  return 0;
}
