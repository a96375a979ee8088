// TMemoPrint against the recording printer: a page 500 pixels wide and 600 high, lines 10
// pixels high, characters 5 pixels wide, so that a page holds 60 line slots.
#include <gtest/gtest.h>

#include <QPrintDialog>
#include <memory>
#include <stdexcept>

#include "cursor.h"
#include "memoprint.h"
#include "modal.h"
#include "recording_printer.h"

namespace {

using Kind = TPrintCall::Kind;

// Prints numbered lines from a view through TMemoPrint and checks the calls a recording printer
// receives. The fixture connects view, printer and print object; a test fills the view, calls
// Execute, and reads the log whole or split into pages. Body lines are known by their leading "L",
// so heading and footing texts must not begin with that letter. The log keeps growing from one
// Execute to the next, which is why the tests that print repeatedly clear it first.
QString bodyLine(int i) { return QStringLiteral("L%1").arg(i); }

// Heading and footing are on, while gaps and alignments stay as TMemoPrint sets them. The 56 body
// lines per page that many tests count on follow from those default gaps of one slot each.
class MemoPrintTest : public ::testing::Test {
 protected:
  MemoPrintTest() : printer(500, 600, 10, 5) {
    memo.resize(600, 400);
    memo.show();
    print.MemoName = &memo;
    print.SetPrinter(&printer);
    print.PrintHeader = true;
    print.PrintFooter = true;
    print.HeaderText = QStringLiteral("Head");
    print.FooterText = QStringLiteral("Foot");
  }

  // Appends to what the view already holds, so a test that fills it again has to clear it in
  // between.
  void fill(int lines) {
    memo.Lines().BeginUpdate();
    for (int i = 0; i < lines; ++i) memo.Lines().Add(bodyLine(i).toStdString());
    memo.Lines().EndUpdate();
  }

  // The TextOut calls of each page, in order; the first page starts at BeginDoc.
  std::vector<std::vector<TPrintCall>> pages() const {
    std::vector<std::vector<TPrintCall>> result;
    for (const TPrintCall& call : printer.Calls) {
      if (call.kind == Kind::BeginDoc || call.kind == Kind::NewPage) result.emplace_back();
      // Needs a page to be open already: text drawn before BeginDoc would find result empty, and
      // back() is undefined there.
      if (call.kind == Kind::TextOut) result.back().push_back(call);
    }
    return result;
  }

  // The body lines drawn on one page, without the empty slots.
  static QStringList bodyOf(const std::vector<TPrintCall>& page) {
    QStringList body;
    for (const TPrintCall& call : page)
      if (call.text.startsWith(QLatin1Char('L'))) body << call.text;
    return body;
  }

  // The print object points at the view and the printer. Being declared last it is destroyed
  // first, while both still exist.
  TMemo memo;
  TRecordingPrinter printer;
  TMemoPrint print;
};

struct PagesCase {
  int lines;
  // Pages the printer counts. An empty view gives 1 here although the handler is not called for
  // it.
  int jobPages;
  std::vector<std::pair<int, int>> events;  // page number, total pages
  std::vector<int> bodyLinesPerPage;
};

// With heading and footing, a page holds 56 body lines.
TEST_F(MemoPrintTest, PagesAndTotalsCountOnlyPagesWithText) {
  // 60 slots less heading, footing and two gaps leave 56. So 112 lines fill two pages exactly,
  // with no blank third one, and 120 lines leave 8 for a third page.
  const PagesCase cases[] = {
      {0, 1, {}, {0}},
      {10, 1, {{1, 1}}, {10}},
      {56, 1, {{1, 1}}, {56}},
      {112, 2, {{1, 2}, {2, 2}}, {56, 56}},
      {120, 3, {{1, 3}, {2, 3}, {3, 3}}, {56, 56, 8}},
  };
  for (const PagesCase& c : cases) {
    SCOPED_TRACE(c.lines);
    memo.clear();
    printer.Calls.clear();
    fill(c.lines);
    std::vector<std::pair<int, int>> events;
    // Set anew for each case, because it writes to that case's own list of events.
    print.OnNewPage = [&](TMemoPrint* sender, int page, int total) {
      EXPECT_EQ(sender, &print);
      events.emplace_back(page, total);
    };
    print.Execute();
    EXPECT_EQ(printer.Pages(), c.jobPages);
    EXPECT_EQ(events, c.events);
    std::vector<int> perPage;
    // Runs on across the pages, so a line lost, repeated or out of order at a page break fails the
    // comparison.
    int next = 0;
    for (const auto& page : pages()) {
      const QStringList body = bodyOf(page);
      perPage.push_back(int(body.size()));
      for (const QString& line : body) EXPECT_EQ(line, bodyLine(next++));
    }
    EXPECT_EQ(perPage, c.bodyLinesPerPage);
    EXPECT_EQ(next, c.lines);
  }
}

TEST_F(MemoPrintTest, EmptyViewPrintsOneBlankPage) {
  print.Execute();
  // Heading and footing are switched on, yet no text is drawn on the blank page. Title and font
  // are set before the job begins.
  EXPECT_EQ(printer.Log(), (QStringList{"Title ", "Font MS Sans Serif", "BeginDoc", "EndDoc"}));
}

// Heading in slot 0, slot 1 empty, body in slots 2 to 57, slot 58 empty, footing one pixel
// above slot 59; the slots past the last line get empty text.
TEST_F(MemoPrintTest, EveryCallOfTheSixtySlotPage) {
  // 56 lines for the first page and 3 for the second, so that both a full and a partly filled page
  // are covered.
  fill(59);
  print.Title = QStringLiteral("Accounts");
  print.Execute();
  // "Head" is 20 pixels wide, and right alignment stops one pixel short of the edge: 500 - 20 - 1
  // = 479.
  QStringList expected{"Title Accounts", "Font MS Sans Serif", "BeginDoc",
                       "TextOut 479 0 Head"};
  for (int j = 0; j < 56; ++j) expected << QStringLiteral("TextOut 1 %1 L%2").arg(20 + 10 * j).arg(j);
  expected << "TextOut 479 589 Foot"
           << "NewPage"
           << "TextOut 1 0 Head";
  for (int j = 0; j < 56; ++j) {
    // The last page still draws its remaining 53 body slots, with empty text, before the footing.
    const QString text = j < 3 ? bodyLine(56 + j) : QString();
    expected << QStringLiteral("TextOut 1 %1 %2").arg(20 + 10 * j).arg(text);
  }
  expected << "TextOut 1 589 Foot"
           << "EndDoc";
  EXPECT_EQ(printer.Log(), expected);
}

struct AlignCase {
  TAlignment alignment;
  int pageWidth;
  int textChars;  // 5 pixels each
  int x;
};

// Page 1 takes the odd alignments, page 2 the even ones; the heading is drawn at y 0, the
// footing at 589.
TEST_F(MemoPrintTest, HeadingAndFootingAlignOnOddAndEvenPages) {
  // Left is always 1. Right is page width less text width less 1, so 120 characters give 500 - 600
  // - 1 = -101. Center is half the difference: (500 - 20) / 2 = 240, and 481 / 2 is 240 as well.
  const AlignCase cases[] = {
      {TAlignment::Left, 500, 4, 1},
      {TAlignment::Right, 500, 4, 479},
      {TAlignment::Center, 500, 4, 240},
      {TAlignment::Center, 501, 4, 240},     // an odd difference lands on the lower pixel
      {TAlignment::Right, 500, 120, -101},   // wider than the page: left of the printable area
      {TAlignment::Center, 500, 120, -50},
      {TAlignment::Center, 501, 120, -49},   // truncated toward zero
  };
  // 100 lines need two pages, so there is an odd and an even one to look at.
  fill(100);
  const TAlignment other = TAlignment::Left;
  for (const AlignCase& c : cases) {
    for (int pageNumber : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "width " << c.pageWidth << " chars " << c.textChars
                                      << " alignment " << int(c.alignment) << " page "
                                      << pageNumber);
      printer.Calls.clear();
      printer.Width = c.pageWidth;
      const bool odd = pageNumber == 1;
      // The page not under test gets left alignment, so mixing up odd and even would put the text
      // at x 1 and fail the right and centred cases.
      print.OddHeaderAlignment = print.OddFooterAlignment = odd ? c.alignment : other;
      print.EvenHeaderAlignment = print.EvenFooterAlignment = odd ? other : c.alignment;
      print.HeaderText = QString(c.textChars, QLatin1Char('h'));
      print.FooterText = QString(c.textChars, QLatin1Char('f'));
      print.Execute();
      const auto all = pages();
      const auto& page = all.at(std::size_t(pageNumber - 1));
      EXPECT_EQ(page.front(), (TPrintCall{Kind::TextOut, c.x, 0, print.HeaderText}));
      EXPECT_EQ(page.back(), (TPrintCall{Kind::TextOut, c.x, 589, print.FooterText}));
    }
  }
}

TEST_F(MemoPrintTest, DefaultAlignmentsAreRightOnOddAndLeftOnEvenPages) {
  fill(100);
  // Supplies the alignments a new object starts with, so the result does not depend on what the
  // fixture may set.
  TMemoPrint fresh;
  print.EvenHeaderAlignment = fresh.EvenHeaderAlignment;
  print.OddHeaderAlignment = fresh.OddHeaderAlignment;
  print.EvenFooterAlignment = fresh.EvenFooterAlignment;
  print.OddFooterAlignment = fresh.OddFooterAlignment;
  print.Execute();
  const auto all = pages();
  EXPECT_EQ(all[0].front().x, 479);
  EXPECT_EQ(all[0].back().x, 479);
  EXPECT_EQ(all[1].front().x, 1);
  EXPECT_EQ(all[1].back().x, 1);
}

struct SwitchCase {
  bool header;
  bool footer;
  int linesAfterHeader;
  int linesBeforeFooter;
  int bodyLines;
  int firstBodyY;
};

TEST_F(MemoPrintTest, SwitchesAndGapsShapeThePage) {
  // Gaps count in slots and matter only beside a heading or footing that is printed. In the last
  // case 60 - 1 - 3 - 0 - 1 leaves 55 lines, and the body starts below four slots, at y 40.
  const SwitchCase cases[] = {
      {true, true, 1, 1, 56, 20},
      {false, true, 1, 1, 58, 0},   // the body begins at the top; the gap is ignored
      {true, false, 1, 1, 58, 20},  // the body runs to the last slot
      {false, false, 5, 5, 60, 0},
      {true, true, 3, 0, 55, 40},
  };
  fill(200);
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.header << c.footer << c.linesAfterHeader
                                    << c.linesBeforeFooter);
    printer.Calls.clear();
    print.PrintHeader = c.header;
    print.PrintFooter = c.footer;
    print.LinesAfterHeader = c.linesAfterHeader;
    print.LinesBeforeFooter = c.linesBeforeFooter;
    print.Execute();
    const auto first = pages().front();
    EXPECT_EQ(bodyOf(first).size(), c.bodyLines);
    const auto line0 = std::find_if(first.begin(), first.end(),
                                    [](const TPrintCall& call) { return call.text == "L0"; });
    // Stops the test here, since the next line dereferences the iterator.
    ASSERT_NE(line0, first.end());
    EXPECT_EQ(line0->y, c.firstBodyY);
    EXPECT_EQ(first.front().text == "Head", c.header);
    EXPECT_EQ(first.back().text == "Foot", c.footer);
    if (c.footer) {
      // The footing stays at the bottom whatever the gap above it; a wider gap takes lines from
      // the body instead.
      EXPECT_EQ(first.back().y, 589);
    }
  }
}

// What the handler sets shows on the page that follows it; the geometry, computed once,
// holds even when the handler switches the heading off.
TEST_F(MemoPrintTest, NewPageHandlerSetsThePageThatFollows) {
  fill(100);
  print.OnNewPage = [this](TMemoPrint*, int page, int) {
    // Page 1 must already show this text, so the handler has to run before the heading is drawn.
    print.HeaderText = QStringLiteral("Page %1").arg(page);
    if (page == 2) print.PrintHeader = false;
  };
  print.Execute();
  const auto all = pages();
  EXPECT_EQ(all[0].front().text, "Page 1");
  EXPECT_EQ(all[1].front().text, "L56");
  // The body does not move up into the free heading slot: it still starts at 20, not at 0.
  EXPECT_EQ(all[1].front().y, 20);
}

TEST_F(MemoPrintTest, CanvasTakesTheViewsFont) {
  TFont font;
  font.Name = "Courier New";
  font.Height = 16;
  font.Style.Bold = true;
  font.Color = clBlue;
  memo.SetFont(font);
  fill(1);
  print.Execute();
  // Compares the whole font, colour included.
  EXPECT_EQ(printer.Font, font);
}

TEST_F(MemoPrintTest, CancelledDialogDoesNothing) {
  fill(10);
  TPrintDialog dialog;
  print.PrintDialog = &dialog;
  print.ExecutePrintDialog = true;
  bool called = false;
  print.OnNewPage = [&](TMemoPrint*, int, int) { called = true; };
  modal::Script script;
  script.then([](QDialog& d) {
    EXPECT_NE(qobject_cast<QPrintDialog*>(&d), nullptr);
    // The hourglass must not be showing while the user is answering the dialog.
    EXPECT_EQ(ScreenCursor(), TCursor::Default);
    return int(QDialog::Rejected);
  });
  print.Execute();
  // Proves that the dialog did appear; an empty log alone would not tell a cancelled dialog from
  // one that was skipped.
  EXPECT_EQ(script.remaining(), 0);
  EXPECT_TRUE(printer.Calls.empty());
  EXPECT_FALSE(called);
}

TEST_F(MemoPrintTest, DialogIsShownOnlyWhenAsked) {
  fill(10);
  TPrintDialog dialog;
  // A dialog is assigned, so only the switch below keeps it from being shown.
  print.PrintDialog = &dialog;
  print.ExecutePrintDialog = false;
  modal::Script script;
  print.Execute();
  EXPECT_TRUE(script.seen().empty());
  EXPECT_EQ(printer.Pages(), 1);
}

// An error on the second page ends the job and brings the default cursor back; the error
// reaches the caller.
TEST_F(MemoPrintTest, ErrorInTheMiddleEndsTheJobAndRestoresTheCursor) {
  // 200 lines need four pages, so much of the job is still to come when the error strikes.
  fill(200);
  std::vector<TCursor> cursors;
  printer.BeforeCall = [&](const TPrintCall& call) {
    cursors.push_back(ScreenCursor());
    if (call.kind == Kind::NewPage && printer.Pages() == 2)
      throw std::runtime_error("Printer out of paper");
  };
  try {
    print.Execute();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Printer out of paper");
  }
  // The job is closed in spite of the error, and nothing is printed after that.
  EXPECT_EQ(printer.Calls.back().kind, Kind::EndDoc);
  EXPECT_EQ(printer.Pages(), 2);
  EXPECT_FALSE(printer.Printing());
  EXPECT_EQ(ScreenCursor(), TCursor::Default);
  // The hourglass was up at each call the hook saw; the default cursor comes back only afterwards.
  EXPECT_TRUE(std::all_of(cursors.begin(), cursors.end(),
                          [](TCursor c) { return c == TCursor::HourGlass; }));
}

struct TooSmallCase {
  int pageHeight;
  int lineHeight;
  bool header;
  bool footer;
  bool fits;
};

TEST_F(MemoPrintTest, PageTooSmallForOneBodyLineEndsBeforeTheJob) {
  // Only whole slots count, so 49 / 10 gives 4 and one pixel more makes the fifth. A line height
  // of 0 must be refused before the page height is divided by it.
  const TooSmallCase cases[] = {
      {49, 10, true, true, false},  // 4 slots: heading, gap, gap, footing
      {50, 10, true, true, true},   // 5 slots: one body line
      {19, 10, true, false, false},
      {9, 10, false, false, false},  // not one slot
      {600, 0, false, false, false},  // a font with no height
  };
  fill(3);
  for (const TooSmallCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pageHeight << " " << c.lineHeight);
    printer.Calls.clear();
    printer.Height = c.pageHeight;
    printer.LineHeight = c.lineHeight;
    print.PrintHeader = c.header;
    print.PrintFooter = c.footer;
    if (c.fits) {
      EXPECT_NO_THROW(print.Execute());
      // With room for one body line per page, the 3 lines take 3 pages.
      EXPECT_EQ(printer.Pages(), 3);
      continue;
    }
    try {
      print.Execute();
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Page too small for the heading, the footing and one line of text");
    }
    // The size is checked before BeginDoc, so no job has been started that would need ending.
    EXPECT_EQ(printer.Pages(), 0);
    EXPECT_EQ(ScreenCursor(), TCursor::Default);
  }
}

TEST_F(MemoPrintTest, ViewThatIsGonePrintsNothing) {
  auto view = std::make_unique<TMemo>();
  print.MemoName = view.get();
  // The view dies while the print object still refers to it; Execute has to notice this and return
  // before it sets even a title or font.
  view.reset();
  print.Execute();
  EXPECT_TRUE(printer.Calls.empty());
}

}  // namespace
