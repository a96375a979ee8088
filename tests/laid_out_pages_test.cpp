// The page layout and the pages laid out in it: where columns and lines lie on the paper, and the
// lines as the laid-out text shows them (which is the same layout in columns of blanks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "laid_out_pages.h"
#include "laid_out_text.h"
#include "page_layout.h"
#include "quill_fixture.h"
#include "quill_generator.h"

namespace {

// The paper's sizes are in points, 72 to the inch: A4 is 210 by 297 mm, and 210 * 72 / 25.4 =
// 595.276.
constexpr double kA4Width = 595.276, kA4Height = 841.890;
// The edge the layout must leave free, in points: 720 / 25.4 = 28.35. The tests hold columns, rows
// and runs to it, so that a change of the page's scale shows up as text too near the edge.
constexpr double kTenMillimetres = 72 * 10 / 25.4;

// The margins and the indent are columns counted from the page's column 0, so the indent is not
// relative to the left margin: left 4 with indent 8 starts the first line at column 8, not 12. The
// table is an index into the document's TabTables, and -1 means that the paragraph has none, which
// gives a stop at every 8 columns.
Paragraph paragraph(std::vector<TextRun> runs, int left = 9, int indent = 9, int right = 72,
                    Alignment align = Alignment::Left, int table = -1) {
  Paragraph p;
  p.Runs = std::move(runs);
  p.Format = ParagraphFormat{left, indent, right, align, table};
  return p;
}

// One run in style 0 holds the whole text. Tests of bold or underlined text, or of a soft hyphen
// at a style's edge, need paragraph() with its runs instead.
Paragraph plain(const std::string& text, int left = 9, int indent = 9, int right = 72,
                Alignment align = Alignment::Left, int table = -1) {
  return paragraph({TextRun{text, 0}}, left, indent, right, align, table);
}

// A document without a header or footer on one endless page, for lines alone.
QuillDocument documentOf(std::vector<Paragraph> paragraphs) {
  // A page length of 0 makes the page endless, so no page end falls among the lines under test.
  // With the top margin at 0 and no heading, the first paragraph's first line is row 0, and a test
  // can compare lines from index 0. Tests that want pages set the layout again afterwards.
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
  // The writer hands over its bytes through a callback, possibly in several pieces, so they are
  // gathered first and split into lines afterwards: a CR LF or a form feed could otherwise lie
  // across two pieces.
  std::string text;
  WriteLaidOutText(document, FormatOptions{}, [&text](std::string_view bytes) { text += bytes; });
  std::vector<std::vector<std::string>> pages(1);
  // One page exists before any text is read, because the first page has no form feed before it. A
  // form feed at the front of a line opens the next page and is then taken off, so that the line
  // compares as plain text.
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.front() == '\f') {
      pages.emplace_back();
      line.erase(0, 1);
    }
    pages.back().push_back(line);
  }
  // After the loop, start is just behind the last CR LF. If it is not the end of the text, the
  // rest has no line end and would be missing from the pages returned, so the test fails here
  // rather than comparing too little.
  EXPECT_EQ(start, text.size()) << "the text ends in a line end";
  return pages;
}

// Takes the first page alone and drops the empty lines at its end, so expected lines need not
// spell out rows after the text. Empty lines before or between the text stay and count. The page
// is copied out of the temporary that laidOutText returns; a reference to it would dangle.
std::vector<std::string> bodyLines(const QuillDocument& document) {
  std::vector<std::string> lines = laidOutText(document).at(0);
  // No header keeps a row: the body starts at the top margin, which is 0 here.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A line's index is its column as long as the text before it is ASCII, one byte to a column. A
// word that is missing gives npos, which equals none of the columns expected, so the check fails
// without a test of its own.
std::size_t column(const std::string& line, const std::string& word) { return line.find(word); }

// The expected numbers follow from 10 columns to the inch: 72 / 10 = 7.2 points a column, and
// column 9 at 9 * 7.2 = 64.8 from the paper's left edge. The line height is the paper's height
// shared among the page's lines: 792 / 66 = 12 for US letter, 841.89 / 66 = 12.76 for A4.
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
    // The row after the footer's gives the footer's lower edge. Testing the footer's own row would
    // check its top and let the line itself reach into the margin.
    EXPECT_LE(frame.rowY(frame.footerRow() + 1), kA4Height - kTenMillimetres);
    EXPECT_EQ(frame.fontSize() < 12, c.smaller) << frame.fontSize();
    // When the page is squeezed, a character may be no wider than its column and no taller than
    // its line, or neighbours would overlap. The small tolerance absorbs rounding where the two
    // are equal.
    EXPECT_LE(frame.fontSize() * PageFrame::kCharacterWidth, frame.pitch() + 1e-6);
    EXPECT_LE(frame.fontSize(), frame.lineHeight() + 1e-6);
  }
}

// The document says nothing about how many lines an endless page has, so the sheet decides: at 12
// points a line A4 holds 841.89 / 12 = 70.16, which is 70 whole lines.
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
  // The last line is left out, since a paragraph's last line is not justified. The others must
  // begin at column 9 and end at column 40, which is their length here because the words are
  // ASCII.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), 40u) << lines[i];
    EXPECT_EQ(lines[i].find_first_not_of(' '), 9u) << lines[i];
  }
  // The search starts at column 9, since the blanks of the left margin would match at once. Two
  // blanks in a row after it would mean that the last line was padded.
  EXPECT_EQ(lines.back().find("  ", 9), std::string::npos) << lines.back();
  // The words are the typed words, in order, each line's blanks folded to one.
  std::string single;
  for (const std::string& line : lines) {
    // The padding may widen any gap, so runs of blanks are folded to one before the comparison. A
    // blank put after each line stands for the one at which the line broke; the one after the last
    // line is taken off again. A word lost, doubled or out of order then shows in the joined text.
    for (const char c : line.substr(9))
      if (c != ' ' || (!single.empty() && single.back() != ' ')) single += c;
    single += ' ';
  }
  single.pop_back();
  EXPECT_EQ(single, words);
}

// The first case shows the two widths of a paragraph: from indent 8 to 20 there are 12 columns,
// which hold "one two" (7) but not "one two three" (13); from the left margin 4 there are 16,
// which hold "three four five" (15). Centred text ignores the indent: 6 letters between 10 and 30
// start at 10 + (20 - 6) / 2 = 17.
TEST(LaidOutPages, AlignmentAndIndent) {
  struct Case {
    const char* caption;
    Paragraph paragraph;
    std::vector<std::string> lines;
  };
  // The literals with a soft hyphen are split after \xAD on purpose: a hex escape takes in all hex
  // digits that follow, so the "a" of "ation" would become part of it if both stood in one
  // literal.
  const Case cases[] = {
      {"first line at the indent, the rest at the left margin",
       plain("one two three four five six", 4, 8, 20),
       {"        one two", "    three four five", "    six"}},
      {"centred between the margins", plain("centre", 10, 10, 30, Alignment::Centre), {"                 centre"}},
      {"a centred line is not moved by the indent", plain("centre", 10, 16, 30, Alignment::Centre),
       {"                 centre"}},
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

TEST(LaidOutPages, LinesBreakAtTheLastSoftHyphenOrBlankThatFits) {
  // The lines as the layout has always broken them, each line's place found by looking at each
  // place it may break at once.
  const std::string s = "\xC2\xAD";
  // Forty pairs of letters with a soft hyphen after each, so there is a possible break at every
  // second column. In 21 columns a line holds ten pairs and the visible hyphen, 20 + 1; the last
  // ten pairs end the paragraph, and their closing soft hyphen does not show.
  std::string ab;
  for (int i = 0; i < 40; ++i) ab += "ab" + s;
  struct Case {
    const char* caption;
    Paragraph paragraph;
    std::vector<std::string> lines;
  };
  // A hyphen has to fit too when a line breaks at it. In the justified case the first line runs
  // from 2 to 25, 23 columns: 11 pairs and the hyphen. The others run from 4 to 25, 21 columns: 10
  // pairs and the hyphen. That leaves 40 - 11 - 10 - 10 = 9 pairs for the last line.
  const Case cases[] = {
      {"a word of soft hyphens fills each line", plain(ab, 0, 0, 21),
       {"abababababababababab-", "abababababababababab-", "abababababababababab-", "abababababababababab"}},
      {"justified, the first line at its indent",
       plain(ab, 4, 2, 25, Alignment::Justified),
       {"  ababababababababababab-", "    abababababababababab-", "    abababababababababab-",
        "    ababababababababab"}},
      {"the last hyphen that fits, blanks padded before it",
       plain("some words then a hyph" + s + "en" + s + "at" + s + "ed word and more" + s + "over", 0, 0, 24,
             Alignment::Justified),
       {"some  words then a hyph-", "enated word and moreover"}},
      {"hyphens in another style than the word, and at a style's edge",
       paragraph({{"bold ", 0}, {"hy" + s + "phen", kBold}, {s + "ation" + s + "al", 0}, {" end", 0}}, 0, 0, 9),
       {"bold hy-", "phen-", "ational", "end"}},
      {"hyphens one after another, and a word broken between characters",
       plain("a" + s + s + s + "b" + s + s + "cdefghijk" + s + "lm", 0, 0, 5), {"ab-", "cdefg", "hijk-", "lm"}},
      {"a hyphen only after a word wider than the line",
       plain(std::string(30, 'w') + s + "xy" + s + "z", 0, 0, 12), {"wwwwwwwwwwww", "wwwwwwwwwwww", "wwwwwwxyz"}},
      {"centred", plain("centred hy" + s + "phen" + s + "ated", 2, 2, 14, Alignment::Centre),
       {"  centred hy-", "    phenated"}},
      {"blanks only, a typed hyphen keeps its word whole",
       plain("Quill breaks lines only at blanks, never after a hyphen typed as text: front-end stays whole.", 9, 14,
             40, Alignment::Justified),
       {"              Quill breaks lines only at", "         blanks,  never  after  a hyphen",
        "         typed  as text: front-end stays", "         whole."}},
      {"tabs before and after", plain("tab\tand hy" + s + "phen" + s + "ation\tx", 0, 0, 16),
       {"tab     and hy-", "phenation x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    EXPECT_EQ(bodyLines(documentOf({c.paragraph})), c.lines);
  }
}

// A tab goes to the next stop after the text before it, even when that stop lies left of the left
// margin. "=1" starts at the indent 14 and ends at 16, so the two tabs lead to 19 and 24, and the
// text begins at 24 although the left margin is 29. Lines after the first begin at 29.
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
  // The other kinds of stop place the text that follows the tab by its width: "right" ends at 30
  // and so begins at 25, "12.50" begins at 48 to bring its point to 50, and "mid", 3 wide around
  // 60, begins at 58.5, which is column 58 in whole columns.
  EXPECT_EQ(column(lines[2], "right") + 5, 30u) << "a right stop: the text ends at it";
  EXPECT_EQ(column(lines[2], "."), 50u) << "a decimal stop: the full stop at it";
  EXPECT_EQ(column(lines[2], "mid"), 58u) << "a centre stop: the text around it";
}

// A printed heading takes its own row and its margin, here 1 + 2 rows, and both go to the body
// when its alignment is None. The full page has 66 - 6 - 3 = 57 rows between its margins: 51 with
// both headings, 54 with one, 57 with neither. The header's text stays set in each case, so the
// alignment alone decides.
TEST(PageFrame, AHeadingWhoseAlignmentIsNoneKeepsNoRows) {
  // A page of 66 lines, 6 at the top and 3 at the bottom, each heading 2 lines from the body.
  struct Case {
    const char* caption;
    PageTextAlignment header, footer;
    int bodyFirstRow, bodyRows;
  };
  const Case cases[] = {
      {"both printed: each its row and its margin", PageTextAlignment::Centre, PageTextAlignment::Left, 9, 51},
      {"no header: the body from the top margin", PageTextAlignment::None, PageTextAlignment::Centre, 6, 54},
      {"no footer: the body down to the bottom margin", PageTextAlignment::Right, PageTextAlignment::None, 9, 54},
      {"neither", PageTextAlignment::None, PageTextAlignment::None, 6, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    QuillDocument document = documentOf({plain("line 0")});
    // The values are the page length, the top and bottom margins, the distances of header and
    // footer from the body, and the number of the first page.
    document.Layout = PageLayout{66, 6, 3, 2, 2, 1};
    document.Header = PageText{{TextRun{"Title", 0}}, c.header, false};
    document.Footer = PageText{{TextRun{"page nnn", 0}}, c.footer, false};
    const PageFrame frame(Paper::A4, document);
    EXPECT_EQ(frame.bodyFirstRow(), c.bodyFirstRow);
    EXPECT_EQ(frame.bodyRows(), c.bodyRows);
    // The laid-out pages fill those rows.
    for (int i = 1; i < 80; ++i) document.Paragraphs.push_back(plain("line " + std::to_string(i)));
    const std::vector<std::string> first = laidOutText(document).at(0);
    const auto body = std::count_if(first.begin(), first.end(), [](const std::string& line) { return line.find("line") != std::string::npos; });
    EXPECT_EQ(body, c.bodyRows);
    EXPECT_EQ(first.at(static_cast<std::size_t>(c.bodyFirstRow)), "         line 0");
  }
}

TEST(LaidOutPages, ADocumentWithoutAHeaderHasItsRowsForTheBody) {
  // Read from its file: the layout table says no header (alignment 0), a page of 66 lines with 3
  // at the top and 3 at the bottom, the footer centred 2 lines below the body.
  using namespace quill_fixture;
  // The fixed part is changed byte by byte before the tables are built, so the document goes
  // through the reader as a file would. The alignment is asserted instead of set: if the fixture's
  // own value changed, the test would no longer be about a page without a header.
  std::string fixed = layoutFixedPart();
  fixed[0] = 3;  // bottom margin
  fixed[6] = 3;  // top margin
  ASSERT_EQ(fixed[14], 0) << "header alignment";
  std::string body;
  // A zero byte ends each paragraph of the body. It is added as a string of length 1, because a
  // literal "\0" would be taken as an empty C string and add nothing.
  for (int i = 1; i <= 100; ++i) body += "Line " + std::to_string(i) + std::string(1, '\0');
  QuillBytes bytes;
  bytes.footer = "page nnn";
  bytes.body = body;
  const TempDir folder;
  const std::string file = folder.file("noheader_doc");
  writeFile(file, withTables(bytes, {SlotFormat{9, 9, 72}}, layoutTable(fixed)));
  const QuillDocumentResult read = ReadQuillDocument(file);
  ASSERT_TRUE(read.ErrorMessage.empty()) << read.ErrorMessage;
  ASSERT_TRUE(read.Warnings.empty());
  const std::vector<std::vector<std::string>> pages = laidOutText(read.Document);
  ASSERT_EQ(pages.size(), 2u);
  const std::vector<std::string>& first = pages[0];
  // Rows 0 to 2 are the top margin, 3 to 59 the 57 rows of body, 60 and 61 the footer's margin,
  // and 62 the footer. The 3 rows of the bottom margin are not written, so the page has 63 lines
  // and not 66.
  ASSERT_EQ(first.size(), 63u) << "up to the footer's row";
  EXPECT_EQ(first[3], "         Line 1") << "the body from the top margin";
  EXPECT_EQ(first[59], "         Line 57") << "57 rows of body";
  EXPECT_EQ(first[62].substr(first[62].find_first_not_of(' ')), "page 1");
  EXPECT_EQ(pages[1][3], "         Line 58");
}

// The centre is (30 + 70) / 2 = 50, so the 6 characters of "Titles" start at 47. The footer is
// centred by the text it prints: "page 1" is also 6 wide and starts at 47, while its placeholder
// "page nnn" would start at 46.
TEST(LaidOutPages, CentredLinesStandOnTheTextsCentre) {
  // The text from column 30 to 70, its centre at 50: a centred title there whatever its indent,
  // and the centred footer over the text, not over Quill's default margins.
  QuillDocument document;
  document.Layout = PageLayout{20, 1, 1, 1, 1, 1};
  document.Footer = PageText{{TextRun{"page nnn", 0}}, PageTextAlignment::Centre, false};
  document.Header = PageText{{TextRun{"Left", 0}}, PageTextAlignment::Left, false};
  document.Paragraphs = {plain("Titles", 30, 36, 70, Alignment::Centre), plain("Body text", 30, 30, 70)};
  const std::vector<std::string> page = laidOutText(document).at(0);
  ASSERT_EQ(page.size(), 19u);
  EXPECT_EQ(column(page[1], "Left"), 30u) << "a left header at the text's left";
  EXPECT_EQ(column(page[3], "Titles"), 47u);
  EXPECT_EQ(column(page[4], "Body"), 30u);
  EXPECT_EQ(column(page[18], "page 1"), 47u);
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
  // A right-aligned footer ends at the right margin, column 72. With a one-digit number "Page 5"
  // is 6 wide, so 66 blanks come before it. The pages count from 5, the first page number in the
  // layout.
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

// The text of a line as its runs hold it, for comparing pages.
std::string lineText(const PlacedLine& line) {
  std::string text;
  for (const PlacedRun& run : line.runs) text += run.text;
  return text;
}

TEST(LaidOutPages, ALineCopiedOrMovedKeepsItsRunsTextsWhenThePageIsLaidOutAgain) {
  // A line's runs are views of its text: a short text is kept inside the line itself, a long one
  // apart, and a copy or a move must take the views along either way, even after the layouter has
  // laid the next page over the line it came from.
  for (const std::size_t length : {std::size_t(2), std::size_t(30)}) {
    // Two lengths for the two ways a string keeps its text: 2 gives a line of 5 characters, 30 one
    // of 61, which still fits the 63 columns from 9 to 72, so both runs stay on the first line.
    SCOPED_TRACE(length);
    const std::string plainWord(length, 'a'), boldWord(length, 'b');
    // Two styles make two runs, so the second view begins inside the line's text and not at its
    // start. A copy that pointed each view at the beginning of the new text would pass with one
    // run and fail with two.
    const QuillDocument document = documentOf({paragraph({TextRun{plainWord + " ", 0}, TextRun{boldWord, kBold}})});
    const std::vector<std::string> expected = {plainWord + " ", boldWord};
    const PageFrame frame(Paper::A4, document);
    const FixedPitchMeasure measure(frame.pitch());
    PageLayouter layouter(document, frame, measure);
    LaidOutPage page;
    ASSERT_TRUE(layouter.nextPage(page));
    ASSERT_FALSE(page.lines.empty());
    const PlacedLine copied = page.lines[0];
    PlacedLine assigned;
    assigned = page.lines[0];
    // The move starts from a copy, so that page.lines[0] stays whole for the last case, where a
    // temporary made from it is moved in by assignment. Together the four lines cover copy and
    // move, each by construction and by assignment.
    PlacedLine source = page.lines[0];
    const PlacedLine moved = std::move(source);
    PlacedLine moveAssigned;
    moveAssigned = PlacedLine(page.lines[0]);
    // Going back to the start and filling the same page again makes the layouter reuse what the
    // first pass left behind. A view that still pointed into the old line would now show other
    // text or read freed memory.
    layouter.restart(PageStart{});
    ASSERT_TRUE(layouter.nextPage(page));
    for (const PlacedLine* line : std::vector<const PlacedLine*>{&copied, &assigned, &moved, &moveAssigned}) {
      std::vector<std::string> texts;
      for (const PlacedRun& run : line->runs) texts.emplace_back(run.text);
      EXPECT_EQ(texts, expected);
    }
  }
}

TEST(LaidOutPages, EachPageLaidOutAgainFromWhereItStartsIsTheSame) {
  // Paragraphs longer than a page, so that pages start inside them, and a page break.
  QuillDocument document;
  document.Layout = PageLayout{12, 1, 1, 1, 1, 1};
  document.Header = PageText{{TextRun{"Head nnn", 0}}, PageTextAlignment::Centre, false};
  std::string words;
  for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
  for (int i = 0; i < 4; ++i) document.Paragraphs.push_back(plain(words, 9, 9, 40, Alignment::Justified));
  document.Paragraphs[2].PageBreakBefore = true;
  const PageFrame frame(Paper::A4, document);
  const FixedPitchMeasure measure(frame.pitch());
  PageLayouter layouter(document, frame, measure);
  std::vector<PageStart> starts;
  std::vector<LaidOutPage> pages;
  // The start is noted before the page is laid out, so starts[i] is where pages[i] begins. The
  // last, failing call leaves one start more than there are pages; it marks the end of the
  // document.
  for (LaidOutPage page; (starts.push_back(layouter.nextStart()), layouter.nextPage(page));) pages.push_back(page);
  ASSERT_GT(pages.size(), 6u);
  EXPECT_GT(starts[1].linesBefore, 0u) << "the second page starts inside the first paragraph";
  // Out of order, as a view scrolled back and forth asks for them.
  for (std::size_t i : {std::size_t(3), std::size_t(0), pages.size() - 1, std::size_t(1), std::size_t(2)}) {
    SCOPED_TRACE(i);
    layouter.restart(starts[i]);
    LaidOutPage again;
    ASSERT_TRUE(layouter.nextPage(again));
    EXPECT_EQ(again.number, pages[i].number);
    ASSERT_EQ(again.lines.size(), pages[i].lines.size());
    for (std::size_t l = 0; l < again.lines.size(); ++l) {
      EXPECT_EQ(again.lines[l].row, pages[i].lines[l].row);
      EXPECT_EQ(lineText(again.lines[l]), lineText(pages[i].lines[l]));
    }
    // A restart also sets where the layout goes on: after any page but the last another follows,
    // and after the last nextPage returns false.
    EXPECT_EQ(layouter.nextPage(again), i + 1 < pages.size()) << "the pages after it follow";
  }
}

// A view needs this to join lines again: a Blank end stands for a blank that is not in the line's
// text, a Hyphen end for a hyphen that is shown but not typed, and InWord for nothing at all. Text
// ends a line at a typed line break as well as at the end of the paragraph. The header belongs to
// no paragraph and carries kPageText.
TEST(LaidOutPages, EachLineSaysItsParagraphAndWhatEndsIt) {
  const std::string s = "\xC2\xAD";
  QuillDocument document = documentOf({plain("one two three four", 0, 0, 10),
                                       plain("hyphen" + s + "ated\nbroken", 0, 0, 8),
                                       plain("abcdefghijkl", 0, 0, 5)});
  document.Header = PageText{{TextRun{"Head", 0}}, PageTextAlignment::Left, false};
  const PageFrame frame(Paper::A4, document);
  const FixedPitchMeasure measure(frame.pitch());
  const std::vector<LaidOutPage> pages = layOutPages(document, frame, measure);
  ASSERT_EQ(pages.size(), 1u);
  struct Seen {
    std::string text;
    std::size_t paragraph;
    LineEnd end;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  for (const PlacedLine& line : pages[0].lines) seen.push_back({lineText(line), line.paragraph, line.end});
  const std::vector<Seen> expected = {
      {"Head", PlacedLine::kPageText, LineEnd::Text},
      {"one two", 0, LineEnd::Blank},        {"three four", 0, LineEnd::Text},
      {"hyphen-", 1, LineEnd::Hyphen},       {"ated", 1, LineEnd::Text},
      {"broken", 1, LineEnd::Text},          {"abcde", 2, LineEnd::InWord},
      {"fghij", 2, LineEnd::InWord},         {"kl", 2, LineEnd::Text},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].text, expected[i].text) << i;
    EXPECT_EQ(seen[i].paragraph, expected[i].paragraph) << i;
    EXPECT_EQ(int(seen[i].end), int(expected[i].end)) << i;
  }
}

// Every character as wide as `scale` columns: a face wider than the fixed-pitch one.
class WideMeasure : public TextMeasure {
 public:
  WideMeasure(double pitch, double scale) : pitch_(pitch * scale) {}
  double width(std::string_view text, unsigned char) const override {
    // Counts the bytes that begin a character in UTF-8. Continuation bytes have the form 10xxxxxx
    // and are passed over, so a soft hyphen of two bytes is one character wide.
    return pitch_ * static_cast<double>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  }
  double cellWidth() const override { return 0; }

 private:
  double pitch_;
};

std::string repeated(const std::string& word, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += (i > 0 ? " " : "") + word;
  return text;
}

// The band is 78 - 5 = 73 columns wide. Eight times HEADWORD takes 8 * 8 + 7 = 71 and fits, nine
// times takes 80 and does not, so a long heading is cut after the eighth. In the last case a
// hyphen would still fit at 72, yet none may show, as the heading does not go on in another line.
TEST(LaidOutPages, AHeadingStandsOnItsRowCutToWhatFits) {
  // The widest band A4 holds 10 mm off its edges, from column 5 to column 78.
  const std::string eight = repeated("HEADWORD", 8);
  struct Case {
    const char* caption;
    std::vector<TextRun> runs;
    std::string shown;  // the heading's line, without the blanks around it
    bool cut;
  };
  const Case cases[] = {
      {"a heading that fits stays whole", {{"Title", 0}}, "Title", false},
      {"as wide as the widest band", {{std::string(73, 'W'), 0}}, std::string(73, 'W'), false},
      {"words past the band: cut after the last that fits", {{repeated("HEADWORD", 12) + " END", 0}}, eight, true},
      {"in runs of their own", {{"HEADWORD HEADWORD ", 0}, {repeated("HEADWORD", 10), kUnderline}}, eight, true},
      {"one word wider than the band: as many characters as fit", {{std::string(115, 'A'), 0}}, std::string(73, 'A'),
       true},
      {"a line break: the first line", {{"First\nSecond", 0}}, "First", true},
      {"a soft hyphen at the cut is not shown", {{eight + "\xC2\xAD" "HEADWORD END", 0}}, eight, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    QuillDocument document = documentOf({});
    document.Layout = PageLayout{66, 0, 0, 0, 0, 1};  // header on row 0, body from row 1, footer on row 65
    document.Header = document.Footer = PageText{c.runs, PageTextAlignment::Centre, false};
    for (int i = 0; i < 100; ++i) document.Paragraphs.push_back(plain("Body line " + std::to_string(i)));
    const PageFrame frame(Paper::A4, document);
    // Two ways to ask the same question have to agree: pageTextsCut looks at the document's
    // headings together, pageTextOnItsRow at one heading and reports through its last argument.
    // Header and footer hold the same text here, so one answer serves both.
    EXPECT_EQ(pageTextsCut(document, frame), c.cut);
    bool cut = false;
    pageTextOnItsRow(document.Header, frame, &cut);
    EXPECT_EQ(cut, c.cut);

    // The laid-out text: pages of 66 lines, the heading alone on its row.
    for (const std::vector<std::string>& page : laidOutText(document)) {
      ASSERT_EQ(page.size(), 66u);
      for (const std::size_t row : {std::size_t{0}, std::size_t{65}}) {
        const std::string& line = page[row];
        EXPECT_EQ(line.substr(line.find_first_not_of(' ')), c.shown) << "row " << row;
      }
      // rfind with position 0 can match at the front alone, so this tests what the line starts
      // with. Row 1 must be body text at column 9: a heading that wrapped would have spilled into
      // it.
      EXPECT_EQ(page[1].rfind("         Body line ", 0), 0u) << page[1];
    }

    // The pages in a face wider than the columns: still one row each, inside the 10 mm.
    const WideMeasure wide(frame.pitch(), 1.4);
    // The null pointer stands for the fixed-pitch measure, which is made inside the loop. The wide
    // one makes each character 1.4 columns wide, so a heading cut by columns alone would run past
    // the paper's edge.
    for (const TextMeasure* measure : {static_cast<const TextMeasure*>(&wide), static_cast<const TextMeasure*>(nullptr)}) {
      const FixedPitchMeasure fixed(frame.pitch());
      for (const LaidOutPage& page : layOutPages(document, frame, measure ? *measure : fixed)) {
        std::vector<int> rows;
        for (const PlacedLine& line : page.lines) {
          rows.push_back(line.row);
          for (const PlacedRun& run : line.runs) {
            EXPECT_GE(run.x, kTenMillimetres) << run.text;
            EXPECT_LE(run.x + run.width, kA4Width - kTenMillimetres) << run.text;
          }
        }
        // Each row once: the header's, the body's, the footer's.
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows.front(), 0);
        EXPECT_EQ(rows.back(), 65);
        // adjacent_find looks for a row that is not greater than the one before it. Finding none
        // means that the rows rise strictly, with no two lines on one row.
        EXPECT_TRUE(std::adjacent_find(rows.begin(), rows.end(), std::greater_equal<int>()) == rows.end());
      }
    }
  }
}

TEST(LaidOutPages, APageNumberWiderThanItsPlaceholderCutsItsPageAlone) {
  // "Page nnn" and words up to the band's last column: page 1000's number takes a column more.
  QuillDocument document = documentOf({});
  document.Layout = PageLayout{12, 0, 0, 0, 0, 998};
  // The header fills the band exactly: "Page nnn " is 9, twelve times "word" 59 and " last" 5,
  // together 73. The pages are numbered 998 to 1001, so the first two keep the whole text, while a
  // fourth digit makes 74 and costs the other two their last word.
  document.Header = PageText{{TextRun{"Page nnn " + repeated("word", 12) + " last", 0}}, PageTextAlignment::Left, true};
  for (int i = 0; i < 40; ++i) document.Paragraphs.push_back(plain("line"));
  const PageFrame frame(Paper::A4, document);
  EXPECT_FALSE(pageTextsCut(document, frame)) << "as wide as the band with three digits";
  const FixedPitchMeasure measure(frame.pitch());
  const std::vector<LaidOutPage> pages = layOutPages(document, frame, measure);
  ASSERT_EQ(pages.size(), 4u);
  for (const LaidOutPage& page : pages) {
    SCOPED_TRACE(page.number);
    ASSERT_EQ(page.lines.at(0).row, 0);
    ASSERT_EQ(page.lines.at(1).row, 1);
    std::string text;
    for (const PlacedRun& run : page.lines[0].runs) {
      text += run.text;
      EXPECT_LE(run.x + run.width, kA4Width - kTenMillimetres);
      EXPECT_EQ(run.style, kBold);
    }
    const std::string number = "Page " + std::to_string(page.number) + " ";
    EXPECT_EQ(text, number + repeated("word", 12) + (page.number < 1000 ? " last" : ""));
  }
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
  // The break leaves two halves of 100 lines, and a sheet has at most 70 rows, so each half takes
  // two sheets.
  EXPECT_EQ(layOutPages(document, frame, measure).size(), 4u);
}

// A line's characters without its blanks, for comparing lines laid out in columns with runs
// (between which a tab leaves no blank).
std::string inked(const std::string& line) {
  std::string out;
  std::copy_if(line.begin(), line.end(), std::back_inserter(out), [](char c) { return c != ' '; });
  return out;
}

// A generated document of one endless page, which its text breaks once: the layout gives each of
// the two pages in slices of a bounded number of lines, the header on a page's first, the footer
// on its last, every other going on from the row where the one before ended; the laid-out text
// writes the slices of a page as one page, and holds every line of the sheets, in their order.
TEST(LaidOutPages, AnEndlessPageComesInSlicesThatTheLaidOutTextWritesAsOnePage) {
  const quill_fixture::TempDir folder;
  const std::filesystem::path file = pathFromUtf8(folder.file("endless_doc"));
  {
    QuillGeneratorOptions options;
    options.bodyBytes = 512 << 10;
    options.pageLength = 0;
    // The stream is closed at the end of this block, before the file is read; otherwise its last
    // bytes could still be in the buffer.
    std::ofstream out(file, std::ios::binary);
    writeQuillDocument(out, options);
  }
  QuillDocumentResult read = ReadQuillDocument(file.string());
  ASSERT_TRUE(read.ErrorMessage.empty()) << read.ErrorMessage;
  QuillDocument& document = read.Document;
  ASSERT_EQ(document.Layout.PageLength, 0);
  // The break two thirds into the paragraphs gives pages of unequal length, so the test sees
  // slices inside a page as well as the step from one endless page to the next.
  document.Paragraphs[document.Paragraphs.size() * 2 / 3].PageBreakBefore = true;
  const PageFrame frame(Paper::A4, document);
  const FixedPitchMeasure measure(frame.pitch());

  struct Slice {
    int number, firstRow, rows;
    bool header, footer;
  };
  std::vector<Slice> slices;
  std::vector<PageStart> starts;
  std::vector<std::string> secondSlice;
  // With endlessPage set, the layouter ignores the sheet and gives the page in slices. The call of
  // layOutPages further down leaves it out and gets sheets of paper from the same document.
  PageLayouter layouter(document, frame, measure, /*endlessPage=*/true);
  for (LaidOutPage page; (starts.push_back(layouter.nextStart()), layouter.nextPage(page));) {
    const auto pageText = [&page](std::size_t i) { return page.lines.at(i).paragraph == PlacedLine::kPageText; };
    ASSERT_FALSE(page.lines.empty());
    // A slice with one heading line alone would otherwise count it as header and as footer, and
    // the body's count, the lines less both, would wrap below zero.
    const bool header = pageText(0), footer = pageText(page.lines.size() - 1) && page.lines.size() > 1;
    slices.push_back({page.number, page.firstRow, page.rows, header, footer});
    const std::size_t body = page.lines.size() - header - footer;
    EXPECT_LE(body, std::size_t(PageLayouter::kSliceLines)) << "slice " << slices.size();
    for (std::size_t i = header; i < header + body; ++i) EXPECT_FALSE(pageText(i)) << "slice " << slices.size();
    if (slices.size() == 2)
      for (const PlacedLine& line : page.lines) secondSlice.push_back(lineText(line));
  }
  ASSERT_GE(slices.size(), 4u);
  int pages = 0;
  for (std::size_t i = 0; i < slices.size(); ++i) {
    SCOPED_TRACE(i);
    const bool pageStarts = slices[i].firstRow == 0;
    const bool pageEnds = i + 1 == slices.size() || slices[i + 1].firstRow == 0;
    pages += pageStarts;
    EXPECT_EQ(slices[i].number, pages);
    EXPECT_EQ(slices[i].header, pageStarts);
    EXPECT_EQ(slices[i].footer, pageEnds);
    if (!pageStarts) {
      // rows is counted from the top of the endless page and not within the slice, so it is the
      // row at which the next slice begins. A gap or an overlap between two slices would show
      // here.
      EXPECT_EQ(slices[i].firstRow, slices[i - 1].rows);
    }
  }
  EXPECT_EQ(pages, 2);
  // A view laid out again from between two slices gets the same slice.
  ASSERT_GT(starts[1].firstRow, 0);
  layouter.restart(starts[1]);
  LaidOutPage again;
  ASSERT_TRUE(layouter.nextPage(again));
  std::vector<std::string> againTexts;
  for (const PlacedLine& line : again.lines) againTexts.push_back(lineText(line));
  EXPECT_EQ(againTexts, secondSlice);
  EXPECT_EQ(again.firstRow, slices[1].firstRow);

  // The laid-out text: two pages, each from its header to its footer, and between them the body
  // lines that the sheets hold.
  std::vector<std::string> sheets, text;
  for (const LaidOutPage& page : layOutPages(document, frame, measure))
    for (const PlacedLine& line : page.lines)
      if (line.paragraph != PlacedLine::kPageText && !lineText(line).empty()) sheets.push_back(inked(lineText(line)));
  const std::vector<std::vector<std::string>> laidOut = laidOutText(document);
  ASSERT_EQ(laidOut.size(), 2u);
  for (std::size_t page = 0; page < laidOut.size(); ++page) {
    std::vector<std::string> lines;
    for (const std::string& line : laidOut[page])
      if (!inked(line).empty()) lines.push_back(inked(line));
    ASSERT_GE(lines.size(), 2u);
    // The headings are compared without their blanks, and the first and last line of each page are
    // then dropped, so that text holds body lines only, as sheets does.
    EXPECT_EQ(lines.front(), "Plaintexsample");
    EXPECT_EQ(lines.back(), "page" + std::to_string(page + 1));
    text.insert(text.end(), lines.begin() + 1, lines.end() - 1);
  }
  EXPECT_EQ(text, sheets);
}

// A line break inside a run must not end its style. In the second paragraph six letters and their
// blanks take 11 of 12 columns, so one blank is added; the underlined runs have to cover it too,
// or the line under the words would have a hole.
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

// The tabs' blanks counted in one pass are the layout's wherever the pass gives an answer: the
// paragraphs in `document`, each with a tab; returns how many the pass answered.
std::size_t compareTabBlanks(const QuillDocument& document, const std::string& what) {
  std::size_t answered = 0;
  for (const Paper paper : {Paper::A4, Paper::Letter}) {
    const PageFrame frame(paper, document);
    std::vector<int> quick;
    for (std::size_t i = 0; i < document.Paragraphs.size(); ++i) {
      const Paragraph& paragraph = document.Paragraphs[i];
      // The quick pass may decline a paragraph, which is no failure; where it answers, it has to
      // match the full layout. The same vector serves all paragraphs, so numbers left over from
      // the one before would also show as a difference.
      if (!tabBlanksInOnePass(paragraph, document, frame, quick)) continue;
      ++answered;
      EXPECT_EQ(quick, tabBlanks(paragraph, document, frame)) << what << ", paragraph " << i;
    }
  }
  // A paragraph answered on both papers counts twice. Callers use the number only to see that
  // something was compared at all.
  return answered;
}

TEST(LaidOutPages, TabBlanksCountedInOnePassAreTheLayoutsWhereItNeedsNoBreaking) {
  QuillDocument document = documentOf({});
  document.TabTables = {{{19, TabKind::Left}, {24, TabKind::Left}, {29, TabKind::Left}, {39, TabKind::Left}},
                        {{30, TabKind::Right}, {50, TabKind::Decimal}, {60, TabKind::Centre}},
                        {{5, TabKind::Centre}, {72, TabKind::Right}, {40, TabKind::Decimal}, {10, TabKind::Left}},
                        {}};
  const std::string soft = "\xC2\xAD", wide = "caf\xC3\xA9 \xE2\x82\xAC";
  const std::string longWord(70, 'w');
  struct Case {
    std::vector<TextRun> runs;
    int left, indent, right, table;
    // The pass declines where the answer depends on breaking inside a word. With 60 columns a word
    // of 55 after a tab moves whole to the next line and is answered, while one of 70 must be
    // broken and is not. The expected value is exact, so a pass that declines more often than
    // needed also fails.
    bool answered;  // without the layout
  };
  const Case cases[] = {
      {{{"=1\t\tSet the stack space", 0}}, 29, 14, 60, 0, true},
      {{{"\tright\t12.50\tmid", 0}}, 0, 0, 72, 1, true},
      {{{"\tno point\t12\tcentre of odd\t", 0}}, 0, 0, 72, 1, true},
      {{{"\tright", kBold}, {" and \xC2\xAD" "bold\t1.5", 0}}, 0, 0, 72, 1, true},
      {{{"a\tb\tc\td\te\tf\tg\th\ti\tj\tk", 0}}, 9, 9, 72, -1, true},            // every 8 columns
      {{{"a\tb\tc", 0}}, 9, 9, 72, 7, true},                                      // no such table
      {{{"a\tb", 0}}, 9, 9, 72, 3, true},                                         // a table without stops
      {{{"x\ty\tz\tw\tv", 0}}, 0, 30, 72, 0, true},                               // stops left of the indent
      {{{"stops\tin the table's order\tnot\tsorted", 0}}, 0, 0, 80, 2, true},
      {{{"line one\nand\ttwo\rthree\tfour", 0}}, 0, 20, 40, 0, true},
      {{{wide + "\t" + wide + "\t" + wide, 0}}, 0, 0, 72, -1, true},
      {{{"words that run on past the right margin and on to the next line\tthen a tab", 0}}, 0, 0, 30, -1, true},
      {{{"wrapped to a line whose first blanks go     \t   and a tab", 0}}, 0, 0, 44, -1, true},
      {{{"a line that ends in a word just at the margin\tx", 0}}, 0, 0, 45, -1, true},
      {{{"blanks past the right margin                                   \tx\ty", 0}}, 0, 0, 40, 0, true},
      {{{"\t\t\t\t\t\t\t\t\t\t\t\ttoo many tabs", 0}}, 0, 0, 72, 1, true},
      {{{soft + "hyphen at the start of words that wrap " + soft + "onwards\ta", 0}}, 0, 0, 30, -1, true},
      {{{"a hyphen inside a word that is broken at it: in" + soft + "side" + soft + "ways\tx", 0}}, 0, 0, 46, -1, false},
      {{{"a hyphen in a style of its own ", 0}, {soft, kBold}, {"before a word\tx", 0}}, 0, 0, 33, -1, true},
      {{{"the hyphen in a style of its own", 0}, {soft, kBold}, {"word at the margin\tx", 0}}, 0, 0, 35, -1, false},
      {{{longWord + "\tafter a word longer than the line", 0}}, 0, 0, 60, -1, false},
      {{{"x\t" + std::string(55, 'w') + "\ty", 0}}, 0, 0, 60, -1, true},  // after a tab it goes on to the next line
      {{{"x\t" + longWord + "\ty", 0}}, 0, 0, 60, -1, false},            // and is broken there
      {{{"an indent past the right margin\tx", 0}}, 0, 75, 72, -1, true},  // which the margins move
      {{{"no tab here", 0}}, 0, 0, 72, -1, true},
  };
  for (const Case& c : cases)
    document.Paragraphs.push_back(paragraph(c.runs, c.left, c.indent, c.right, Alignment::Justified, c.table));
  // The frame is made after the paragraphs are in the document, since its columns depend on their
  // margins.
  const PageFrame frame(Paper::A4, document);
  std::vector<int> quick;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Paragraph& p = document.Paragraphs[i];
    const bool answered = tabBlanksInOnePass(p, document, frame, quick);
    EXPECT_EQ(answered, cases[i].answered) << "case " << i;
    if (answered) {
      EXPECT_EQ(quick, tabBlanks(p, document, frame)) << "case " << i;
    }
  }

  // Paragraphs made at random of the same pieces, in all the margins and tab tables.
  const std::vector<std::string> pieces = {"word", "a", "Quill", "12.50", ".", " ", " ", "  ", "\t", "\t", "\n", "\r",
                                           soft, "caf\xC3\xA9", "\xE2\x82\xAC", std::string(25, 'm'), "x" + soft + "y"};
  // A fixed seed gives the same numbers in each run, so a failure can be repeated. The numbers are
  // cut down with % because the standard's distributions may give other results in another
  // library.
  std::mt19937 random(20);
  QuillDocument made = documentOf({});
  made.TabTables = document.TabTables;
  for (int n = 0; n < 4000; ++n) {
    std::vector<TextRun> runs(1 + random() % 3);
    for (TextRun& run : runs) {
      run.Style = random() % 2 ? kBold : 0;
      for (unsigned k = random() % 30; k > 0; --k) run.Text += pieces[random() % pieces.size()];
    }
    // The ranges overlap on purpose: left goes up to 29, the indent to 39, and right starts at 10,
    // so some margins lie the wrong way round. The table runs from -1 to 4, which takes in no
    // table, the empty one at 3 and one that does not exist.
    const int left = static_cast<int>(random() % 30), right = 10 + static_cast<int>(random() % 70);
    made.Paragraphs.push_back(paragraph(runs, left, static_cast<int>(random() % 40), right,
                                        static_cast<Alignment>(random() % 3), static_cast<int>(random() % 6) - 1));
  }
  // Were the pass to decline each paragraph, no comparison would be made and the test would pass
  // empty; so at least one answer is required.
  EXPECT_GT(compareTabBlanks(made, "made at random"), 0u);
}

TEST(LaidOutPages, TabBlanksCountedInOnePassOnRealAndGeneratedDocuments) {
  const std::filesystem::path corpus = PLAINTEX_CORPUS;
  std::size_t documents = 0;
  for (const char* name : {"DEMOS2.DOC", "amuse.doc", "libC68.doc", "typefaces.doc"}) {
    // A missing document is passed over, as the corpus need not be there. The number answered is
    // not checked for these, since a document may have few tabs.
    if (!std::filesystem::exists(corpus / name)) continue;
    const QuillDocumentResult result = ReadQuillDocument((corpus / name).string());
    ASSERT_TRUE(result.ErrorMessage.empty()) << name;
    compareTabBlanks(result.Document, name);
    ++documents;
  }
  // In a folder of its own: test runs of other builds may be at this test at the same time.
  const quill_fixture::TempDir folder;
  const std::filesystem::path generated = pathFromUtf8(folder.file("tab_blanks_doc"));
  {
    QuillGeneratorOptions options;
    options.bodyBytes = 2 << 20;
    options.body = QuillBodyKind::Formatted;
    std::ofstream out(generated, std::ios::binary);
    writeQuillDocument(out, options);
  }
  const QuillDocumentResult result = ReadQuillDocument(generated.string());
  ASSERT_TRUE(result.ErrorMessage.empty());
  EXPECT_GT(compareTabBlanks(result.Document, "the generated document"), 0u);
  // The skip comes last, so the generated document, about 2 MB of text, has been compared even
  // without the corpus.
  if (documents == 0) GTEST_SKIP() << "the corpus is missing: " << PLAINTEX_CORPUS;
}

}  // namespace
