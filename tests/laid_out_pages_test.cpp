// The page layout and the pages laid out in it: where columns and lines lie on the paper, and the
// lines as the laid-out text shows them (which is the same layout in columns of blanks).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "laid_out_pages.h"
#include "laid_out_text.h"
#include "page_layout.h"

namespace {

constexpr double kA4Width = 595.276, kA4Height = 841.890;
constexpr double kTenMillimetres = 72 * 10 / 25.4;

Paragraph paragraph(std::vector<TextRun> runs, int left = 9, int indent = 9, int right = 72,
                    Alignment align = Alignment::Left, int table = -1) {
  Paragraph p;
  p.Runs = std::move(runs);
  p.Format = ParagraphFormat{left, indent, right, align, table};
  return p;
}

Paragraph plain(const std::string& text, int left = 9, int indent = 9, int right = 72,
                Alignment align = Alignment::Left, int table = -1) {
  return paragraph({TextRun{text, 0}}, left, indent, right, align, table);
}

// A document without a header or footer on one endless page, for lines alone.
QuillDocument documentOf(std::vector<Paragraph> paragraphs) {
  QuillDocument document;
  document.Layout.PageLength = 0;
  document.Layout.TopMargin = 0;
  document.Layout.HeaderMargin = 0;
  document.Header.Align = document.Footer.Align = PageTextAlignment::None;
  document.Paragraphs = std::move(paragraphs);
  return document;
}

// The laid-out text's pages, each as its lines (without CR LF).
std::vector<std::vector<std::string>> laidOutText(const QuillDocument& document) {
  std::string text;
  WriteLaidOutText(document, FormatOptions{}, [&text](std::string_view bytes) { text += bytes; });
  std::vector<std::vector<std::string>> pages(1);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.front() == '\f') {
      pages.emplace_back();
      line.erase(0, 1);
    }
    pages.back().push_back(line);
  }
  EXPECT_EQ(start, text.size()) << "the text ends in a line end";
  return pages;
}

std::vector<std::string> bodyLines(const QuillDocument& document) {
  std::vector<std::string> lines = laidOutText(document).at(0);
  // The body starts after the header's row and its gap, which are empty here.
  lines.erase(lines.begin(), lines.begin() + 1);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::size_t column(const std::string& line, const std::string& word) { return line.find(word); }

TEST(PageFrame, ColumnsAndLinesWhereQuillsPrinterPutThem) {
  struct Case {
    const char* caption;
    Paper paper;
    int left, right, pageLength;
    double column9, pitch, fontSize, lineHeight;
  };
  const Case cases[] = {
      {"A4, margins 9 to 72: pica, 10 columns to the inch", Paper::A4, 9, 72, 66, 64.8, 7.2, 12, kA4Height / 66},
      {"US letter, 66 lines: 6 to the inch", Paper::Letter, 9, 72, 66, 64.8, 7.2, 12, 12},
      {"a page of 64 lines fills the paper", Paper::A4, 9, 72, 64, 64.8, 7.2, 12, kA4Height / 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    QuillDocument document = documentOf({plain("x", c.left, c.left, c.right)});
    document.Layout.PageLength = c.pageLength;
    document.Layout.TopMargin = 6;
    const PageFrame frame(c.paper, document);
    EXPECT_NEAR(frame.columnX(9), c.column9, 1e-6);
    EXPECT_NEAR(frame.pitch(), c.pitch, 1e-6);
    EXPECT_NEAR(frame.fontSize(), c.fontSize, 1e-6);
    EXPECT_NEAR(frame.lineHeight(), c.lineHeight, 1e-6);
  }
}

TEST(PageFrame, EveryColumnAndLineOfTheDocumentStaysTenMillimetresFromTheEdges) {
  struct Case {
    const char* caption;
    int left, right, top, bottom;
    bool smaller;  // set in a smaller size to fit
  };
  const Case cases[] = {
      {"left margin at column 0", 0, 72, 6, 3, false},
      {"column 0 to 80: wider than A4 holds at 10 to the inch", 0, 80, 6, 3, true},
      {"right margin at column 123 (condensed)", 0, 123, 6, 3, true},
      {"no top or bottom margin: 66 lines squeezed between", 9, 72, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    QuillDocument document = documentOf({plain("x", c.left, c.left, c.right)});
    document.Layout.PageLength = 66;
    document.Layout.TopMargin = c.top;
    document.Layout.BottomMargin = c.bottom;
    const PageFrame frame(Paper::A4, document);
    EXPECT_GE(frame.columnX(c.left), kTenMillimetres);
    EXPECT_LE(frame.columnX(c.right), kA4Width - kTenMillimetres);
    EXPECT_GE(frame.rowY(frame.headerRow()), kTenMillimetres);
    EXPECT_LE(frame.rowY(frame.footerRow() + 1), kA4Height - kTenMillimetres);
    EXPECT_EQ(frame.fontSize() < 12, c.smaller) << frame.fontSize();
    EXPECT_LE(frame.fontSize() * PageFrame::kCharacterWidth, frame.pitch() + 1e-6);
    EXPECT_LE(frame.fontSize(), frame.lineHeight() + 1e-6);
  }
}

TEST(PageFrame, AnEndlessPageIsLaidOnTheLinesTheSheetHolds) {
  QuillDocument document = documentOf({plain("x")});
  const PageFrame frame(Paper::A4, document);
  EXPECT_TRUE(frame.endless());
  EXPECT_EQ(frame.pageLength(), 70);
}

TEST(LaidOutPages, JustifiedLinesReachTheRightMarginAndTheLastStaysAsTyped) {
  const std::string words = "Quill pads the blanks between the words of a justified line so that it ends at the margin.";
  const std::vector<std::string> lines = bodyLines(documentOf({plain(words, 9, 9, 40, Alignment::Justified)}));
  ASSERT_GE(lines.size(), 3u);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), 40u) << lines[i];
    EXPECT_EQ(lines[i].find_first_not_of(' '), 9u) << lines[i];
  }
  EXPECT_EQ(lines.back().find("  ", 9), std::string::npos) << lines.back();
  // The words are the typed words, in order, each line's blanks folded to one.
  std::string single;
  for (const std::string& line : lines) {
    for (const char c : line.substr(9))
      if (c != ' ' || (!single.empty() && single.back() != ' ')) single += c;
    single += ' ';
  }
  single.pop_back();
  EXPECT_EQ(single, words);
}

TEST(LaidOutPages, AlignmentAndIndent) {
  struct Case {
    const char* caption;
    Paragraph paragraph;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"first line at the indent, the rest at the left margin",
       plain("one two three four five six", 4, 8, 20),
       {"        one two", "    three four five", "    six"}},
      {"centred between the margins", plain("centre", 10, 10, 30, Alignment::Centre), {"                 centre"}},
      {"a word longer than the line is broken", plain("abcdefghijklmnop", 0, 0, 6),
       {"abcdef", "ghijkl", "mnop"}},
      {"a soft hyphen breaks a word with a hyphen", plain("some hyphen\xC2\xAD" "ation", 0, 0, 14),
       {"some hyphen-", "ation"}},
      {"an unused soft hyphen is not shown", plain("hyphen\xC2\xAD" "ation", 0, 0, 40), {"hyphenation"}},
      {"a line break inside the paragraph", plain("first\nsecond", 2, 2, 40), {"  first", "  second"}},
      {"blanks at the start of the paragraph stay", plain("  two", 0, 0, 40), {"  two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(bodyLines(documentOf({c.paragraph})), c.lines);
  }
}

TEST(LaidOutPages, TabsGoToTheirStopsLeftOfTheLeftMarginToo) {
  QuillDocument document = documentOf({});
  document.TabTables = {{{19, TabKind::Left}, {24, TabKind::Left}, {29, TabKind::Left}, {39, TabKind::Left}},
                        {{30, TabKind::Right}, {50, TabKind::Decimal}, {60, TabKind::Centre}}};
  document.Paragraphs = {
      // A hanging indent: the option's name at the indent, its text at the stops.
      plain("=1\t\tSet the stack space for the program being linked", 29, 14, 60, Alignment::Left, 0),
      plain("\tright\t12.50\tmid", 0, 0, 72, Alignment::Left, 1),
  };
  const std::vector<std::string> lines = bodyLines(document);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(column(lines[0], "=1"), 14u);
  EXPECT_EQ(column(lines[0], "Set"), 24u);
  EXPECT_EQ(lines[1].find_first_not_of(' '), 29u) << "the second line at the left margin";
  EXPECT_EQ(column(lines[2], "right") + 5, 30u) << "a right stop: the text ends at it";
  EXPECT_EQ(column(lines[2], "."), 50u) << "a decimal stop: the full stop at it";
  EXPECT_EQ(column(lines[2], "mid"), 58u) << "a centre stop: the text around it";
}

TEST(LaidOutPages, PagesOfThePageLengthWithHeaderFooterAndPageBreaks) {
  QuillDocument document;
  document.Layout = PageLayout{12, 1, 1, 1, 1, 5};  // 12 lines: header row 1, body rows 3 to 8, footer row 10
  document.Header = PageText{{TextRun{"Title", 0}}, PageTextAlignment::Left, false};
  document.Footer = PageText{{TextRun{"Page nnn", 0}}, PageTextAlignment::Right, true};
  for (int i = 1; i <= 8; ++i) document.Paragraphs.push_back(plain("line " + std::to_string(i)));
  document.Paragraphs[7].PageBreakBefore = true;  // line 8 on a page of its own
  const std::vector<std::vector<std::string>> pages = laidOutText(document);
  ASSERT_EQ(pages.size(), 3u);
  const std::string footerEnd = std::string(72 - 6, ' ') + "Page ";
  const std::vector<std::string> first = {"", "         Title", "", "         line 1", "         line 2",
                                          "         line 3", "         line 4", "         line 5",
                                          "         line 6", "", footerEnd + "5"};
  EXPECT_EQ(pages[0], first);
  EXPECT_EQ(pages[1].at(3), "         line 7");
  EXPECT_EQ(pages[1].back(), footerEnd + "6");
  EXPECT_EQ(pages[2].at(3), "         line 8") << "a page break starts a page";
  EXPECT_EQ(pages[2].back(), footerEnd + "7");

  // The footer is bold on every page, as the layout table says.
  const PageFrame frame(Paper::A4, document);
  const FixedPitchMeasure measure(frame.pitch());
  const std::vector<LaidOutPage> laid = layOutPages(document, frame, measure);
  ASSERT_EQ(laid.size(), 3u);
  EXPECT_EQ(laid[2].number, 7);
  EXPECT_EQ(laid[2].lines.back().row, 10);
  EXPECT_EQ(laid[2].lines.back().runs.at(0).style, kBold);
}

TEST(LaidOutPages, AnEndlessPageBreaksOnlyWhereTheTextDoes) {
  QuillDocument document = documentOf({});
  for (int i = 0; i < 200; ++i) document.Paragraphs.push_back(plain("line"));
  EXPECT_EQ(laidOutText(document).size(), 1u);
  document.Paragraphs[100].PageBreakBefore = true;
  EXPECT_EQ(laidOutText(document).size(), 2u);
  // On paper the sheet ends the page.
  const PageFrame frame(Paper::A4, document);
  const FixedPitchMeasure measure(frame.pitch());
  EXPECT_EQ(layOutPages(document, frame, measure).size(), 4u);
}

TEST(LaidOutPages, StylesRunOnAcrossALineBreakAndUnderlineSpansThePadding) {
  QuillDocument document = documentOf({paragraph({TextRun{"bold\nstill bold", kBold}}),
                                       paragraph({TextRun{"a b c d e f g h i j k l m n", kUnderline}}, 0, 0, 12,
                                                 Alignment::Justified)});
  const PageFrame frame(Paper::A4, document);
  const FixedPitchMeasure measure(frame.pitch());
  const std::vector<LaidOutPage> pages = layOutPages(document, frame, measure);
  ASSERT_EQ(pages.size(), 1u);
  const std::vector<PlacedLine>& lines = pages[0].lines;
  ASSERT_GE(lines.size(), 4u);
  for (int i : {0, 1}) {
    ASSERT_FALSE(lines[i].runs.empty());
    for (const PlacedRun& run : lines[i].runs) EXPECT_EQ(run.style, kBold) << run.text;
  }
  // The first justified line: its underlined runs cover the line from margin to margin.
  double covered = 0;
  for (const PlacedRun& run : lines[2].runs) {
    EXPECT_EQ(run.style, kUnderline);
    covered += run.width;
  }
  EXPECT_NEAR(covered, frame.columnX(12) - frame.columnX(0), 1e-6);
}

}  // namespace
