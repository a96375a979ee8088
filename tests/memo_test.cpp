// The text view's line list: the lines as the view displays them, laid out away from the view
// on worker threads for long documents.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <fstream>

#include "utf8.h"
#include "memo.h"
#include "quill_fixture.h"
#include "quill_generator.h"
#include "quill_reader.h"

namespace {

using namespace quill_fixture;

std::vector<std::string> linesOf(TMemo& memo) {
  std::vector<std::string> lines;
  for (int i = 0; i < memo.Lines().Count(); ++i) lines.push_back(memo.Lines()[i]);
  return lines;
}

std::vector<std::string> visitedLines(TMemo& memo) {
  std::vector<std::string> lines;
  memo.Lines().ForEach([&lines](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

struct TextCase {
  const char* name;
  QString text;
  std::vector<std::string> lines;
};

TEST(MemoLines, HoldTheTextAsLinesWithoutAFinalEmptyOne) {
  const TextCase cases[] = {
      {"empty view", "", {}},
      {"a line typed without a break", "a", {"a"}},
      {"a closing break adds no line", "a\n", {"a"}},
      {"two breaks end with one empty line", "a\n\n", {"a", ""}},
      {"empty lines between", "\n\nb", {"", "", "b"}},
      {"tab and characters beyond ASCII", QString::fromUtf8("\tcaf\u00e9 \u20ac \u0109"), {"\tcafé € ĉ"}},
  };
  TMemo memo;
  memo.resize(400, 300);
  memo.show();
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    memo.setPlainText(c.text);
    EXPECT_EQ(linesOf(memo), c.lines);
    EXPECT_EQ(visitedLines(memo), c.lines);
    EXPECT_EQ(memo.Lines()[memo.Lines().Count()], "");
    EXPECT_EQ(memo.Lines()[-1], "");
  }
}

TEST(MemoLines, AddAppendsParagraphsAlsoAfterAnUnendedLine) {
  TMemo memo;
  memo.setPlainText(QStringLiteral("typed"));
  memo.Lines().Add("one");
  memo.Lines().BeginUpdate();
  memo.Lines().Add("");
  memo.Lines().Add("three");
  EXPECT_EQ(memo.Lines().Count(), 4);  // lines added inside the bracket already count
  memo.Lines().Add("four");
  memo.Lines().EndUpdate();
  EXPECT_EQ(linesOf(memo), (std::vector<std::string>{"typed", "one", "", "three", "four"}));
  EXPECT_EQ(memo.toPlainText(), QStringLiteral("typed\none\n\nthree\nfour\n"));
}

TEST(MemoLines, ClearDropsTheTextAndTheLinesOfAnOpenUpdate) {
  TMemo memo;
  memo.setPlainText(QStringLiteral("typed\ntext"));
  memo.Lines().BeginUpdate();
  memo.Lines().Add("dropped");
  memo.Lines().Clear();
  memo.Lines().Add("kept");
  memo.Lines().EndUpdate();
  EXPECT_EQ(linesOf(memo), std::vector<std::string>{"kept"});
}

// A first fill is where editing starts from: undo takes back what is typed after it, not the
// document itself.
TEST(MemoLines, UndoStopsAtTheFirstFill) {
  TMemo memo;
  memo.Lines().BeginUpdate();
  memo.Lines().Add("loaded");
  memo.Lines().EndUpdate();
  QTextCursor cursor(memo.document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(QStringLiteral("typed"));
  memo.undo();
  EXPECT_EQ(memo.toPlainText(), QStringLiteral("loaded\n"));
  memo.undo();
  EXPECT_EQ(memo.toPlainText(), QStringLiteral("loaded\n"));
}

// Every paragraph laid out by the view itself, for comparison: the display lines of each.
std::vector<std::vector<std::string>> paragraphsLaidOutByTheView(TMemo& memo) {
  std::vector<std::vector<std::string>> paragraphs;
  QTextDocument* doc = memo.document();
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    if (block == doc->lastBlock() && block.length() <= 1) break;
    doc->documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    std::vector<std::string>& lines = paragraphs.emplace_back();
    for (int i = 0; i < layout->lineCount(); ++i)
      lines.push_back(toUtf8(block.text().mid(layout->lineAt(i).textStart(),
                                             layout->lineAt(i).textLength())));
  }
  return paragraphs;
}

std::vector<std::string> laidOutByTheView(TMemo& memo) {
  std::vector<std::string> lines;
  for (const std::vector<std::string>& paragraph : paragraphsLaidOutByTheView(memo))
    lines.insert(lines.end(), paragraph.begin(), paragraph.end());
  return lines;
}

// Compares the line list with the view's own layout paragraph by paragraph, and stops at the
// first paragraph that differs.
void expectTheViewsBreaks(TMemo& memo) {
  const std::vector<std::string> lines = linesOf(memo);
  EXPECT_EQ(visitedLines(memo), lines);
  std::size_t next = 0;
  int number = 0;
  for (const std::vector<std::string>& paragraph : paragraphsLaidOutByTheView(memo)) {
    const std::size_t end = std::min(lines.size(), next + paragraph.size());
    const std::vector<std::string> ours(lines.begin() + std::ptrdiff_t(next), lines.begin() + std::ptrdiff_t(end));
    if (ours != paragraph) {
      ADD_FAILURE() << "paragraph " << number << " breaks otherwise: view " << testing::PrintToString(paragraph)
                    << ", list " << testing::PrintToString(ours);
      return;
    }
    next = end;
    ++number;
  }
  EXPECT_EQ(next, lines.size()) << "lines after the last paragraph";
}

TEST(MemoLines, WrapAsTheViewWrapsAtItsWidthAndFont) {
  std::string paragraph;
  for (int i = 0; i < 30; ++i) paragraph += "word" + std::to_string(i) + (i % 7 ? " " : "\t");
  TMemo memo;
  memo.resize(260, 300);
  memo.show();
  QApplication::processEvents();
  memo.Lines().BeginUpdate();
  for (int i = 0; i < 50; ++i) {
    memo.Lines().Add("short " + std::to_string(i));
    memo.Lines().Add(paragraph.substr(0, std::size_t(i) * 7));
  }
  memo.Lines().EndUpdate();

  const std::vector<std::string> narrow = linesOf(memo);
  EXPECT_GT(narrow.size(), 150u);
  EXPECT_EQ(narrow, laidOutByTheView(memo));

  memo.resize(2000, 300);
  QApplication::processEvents();
  EXPECT_EQ(linesOf(memo).size(), 100u);

  TFont big = memo.Font();
  big.Height = 30;
  memo.resize(260, 300);
  memo.SetFont(big);
  QApplication::processEvents();
  const std::vector<std::string> large = linesOf(memo);
  EXPECT_GT(large.size(), narrow.size());
  EXPECT_EQ(large, laidOutByTheView(memo));
}

// Documents the breaks are compared on: the shared ones as the reader gives them, and made-up
// ones long enough that workers share them out.
struct LayoutDocument {
  std::string name;
  std::vector<std::string> lines;
};

std::vector<std::string> generatedLines(const TempDir& dir, std::uint64_t seed, std::uint64_t bytes) {
  QuillGeneratorOptions options;
  options.bodyBytes = bytes;
  options.seed = seed;
  const std::string name = dir.file("generated_doc");
  {
    std::ofstream out(pathFromUtf8(name), std::ios::binary);
    writeQuillDocument(out, options);
  }
  return ConvertQuillFile(name).Lines;
}

std::vector<LayoutDocument> layoutDocuments(const TempDir& dir) {
  std::vector<LayoutDocument> documents;
  for (const char* name : {"DEMOS2.DOC", "amuse.doc", "libC68.doc", "typefaces.doc"})
    if (const std::optional<std::string> file = corpusFile(name))
      documents.push_back({name, ConvertQuillFile(*file).Lines});
  documents.push_back({"generated, seed 1", generatedLines(dir, 1, 120'000)});
  documents.push_back({"generated, seed 7", generatedLines(dir, 7, 90'000)});
  // Paragraphs of 63 characters and their break: every piece of text the workers take starts
  // with a paragraph, right after the previous piece's last paragraph end.
  LayoutDocument even{"even paragraphs", {}};
  for (int i = 0; i < 3000; ++i) even.lines.push_back(std::string(40 + i % 7, 'a' + char(i % 26)) + std::string(23 - i % 7, ' '));
  documents.push_back(std::move(even));
  // One paragraph longer than several pieces, words and a run without a blank.
  LayoutDocument single{"one long paragraph", {"start"}};
  std::string paragraph;
  for (int i = 0; i < 12000; ++i) paragraph += "word" + std::to_string(i % 97) + (i % 11 ? " " : "\t");
  paragraph += std::string(3000, 'x');
  single.lines.push_back(paragraph);
  single.lines.push_back("end");
  documents.push_back(std::move(single));
  return documents;
}

TFont fontOf(const char* name, int height, bool bold, TFontPitch pitch) {
  TFont font;
  font.Name = name;
  font.Height = height;
  font.Style.Bold = bold;
  font.Pitch = pitch;
  return font;
}

TEST(MemoLines, BreakAsTheViewDoesOnEveryDocumentAtThreeWidthsInTwoFonts) {
  TempDir dir;
  const TFont fonts[] = {TFont(), fontOf("Courier New", 17, true, TFontPitch::Fixed)};
  const int widths[] = {170, 333, 760};
  for (const LayoutDocument& document : layoutDocuments(dir)) {
    SCOPED_TRACE(document.name);
    TMemo memo;
    memo.resize(widths[0], 300);
    memo.show();
    QApplication::processEvents();
    memo.Lines().BeginUpdate();
    for (const std::string& line : document.lines) memo.Lines().Add(line);
    memo.Lines().EndUpdate();
    for (const TFont& font : fonts) {
      memo.SetFont(font);
      for (const int width : widths) {
        SCOPED_TRACE(font.Name + " at " + std::to_string(width));
        memo.resize(width, 300);
        QApplication::processEvents();
        expectTheViewsBreaks(memo);
      }
    }
  }
}

// A paragraph as Qt's own line breaking gives it at the view's width and font.
std::vector<std::string> brokenByQt(TMemo& memo, const QString& text) {
  const QTextDocument* doc = memo.document();
  QTextLayout layout(text, doc->defaultFont(), memo.viewport());
  layout.setTextOption(doc->defaultTextOption());
  const qreal width = memo.viewport()->width() - 2 * doc->documentMargin();
  std::vector<std::string> lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    lines.push_back(toUtf8(text.mid(line.textStart(), line.textLength())));
  }
  layout.endLayout();
  return lines;
}

QString repeated(const QString& piece, int times) {
  QString text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Long paragraphs are broken without Qt's look for the end of a word that runs on for pages,
// which makes one without blanks slow to lay out: the lines are still Qt's, in the view and in
// the list alike.
TEST(MemoLines, LongParagraphsBreakAsQtBreaksThem) {
  const QString words = repeated(QStringLiteral("some words\tand "), 60);
  const struct {
    const char* name;
    QString text;
  } paragraphs[] = {
      {"letters only", QString(6000, QLatin1Char('x'))},
      {"words, a run of letters, words", words + QString(3000, QLatin1Char('y')) + words},
      {"a run of letters, then words", QString(2500, QLatin1Char('z')) + words},
      {"words of 700 letters", repeated(QString(700, QLatin1Char('w')) + QLatin1Char(' '), 6)},
      {"words just longer and shorter than the reach",
       repeated(QString(511, QLatin1Char('a')) + QStringLiteral(" ") + QString(514, QLatin1Char('b')) + QStringLiteral(" c "), 3)},
      {"punctuation that allows no break", repeated(QStringLiteral("x.x,"), 1500)},
      {"digits", repeated(QStringLiteral("0123456789"), 500)},
      {"soft hyphens in a run", repeated(QString(300, QLatin1Char('s')) + QChar(0x00AD), 12)},
      {"no-break spaces", repeated(QStringLiteral("n") + QChar(0x00A0), 2500)},
      {"hyphens and slashes", repeated(QStringLiteral("path/to-the/file-name"), 200)},
      {"ideographs", repeated(QString::fromUtf8("\u6587\u5b57\u306e\u5217"), 900)},
      {"a run ending in a tab and a word", QString(2000, QLatin1Char('t')) + QStringLiteral("\tend")},
  };
  const TFont fonts[] = {TFont(), fontOf("Courier New", 17, true, TFontPitch::Fixed)};
  for (const auto& paragraph : paragraphs) {
    SCOPED_TRACE(paragraph.name);
    TMemo memo;
    memo.resize(170, 300);
    memo.show();
    QApplication::processEvents();
    memo.Lines().Add("before");
    memo.Lines().Add(toUtf8(paragraph.text));
    memo.Lines().Add("after");
    for (const TFont& font : fonts) {
      memo.SetFont(font);
      for (const int width : {170, 333, 760}) {
        SCOPED_TRACE(font.Name + " at " + std::to_string(width));
        memo.resize(width, 300);
        QApplication::processEvents();
        std::vector<std::string> expected{"before"};
        for (const std::string& line : brokenByQt(memo, paragraph.text)) expected.push_back(line);
        expected.push_back("after");
        EXPECT_EQ(linesOf(memo), expected);
        expectTheViewsBreaks(memo);
      }
    }
  }
}

// Typing into a long paragraph lays it out again, as Qt would.
TEST(MemoLines, TypingIntoALongParagraphBreaksItAgain) {
  TMemo memo;
  memo.resize(300, 300);
  memo.show();
  QApplication::processEvents();
  const QString letters(20000, QLatin1Char('q'));
  memo.Lines().Add(toUtf8(letters));
  memo.Lines().Add("after");
  const int before = memo.Lines().Count();
  QTextCursor cursor(memo.document());
  cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, 5000);
  cursor.insertText(QStringLiteral(" typed words "));
  memo.setTextCursor(cursor);
  QApplication::processEvents();
  std::vector<std::string> expected =
      brokenByQt(memo, letters.left(5000) + QStringLiteral(" typed words ") + letters.mid(5000));
  expected.push_back("after");
  EXPECT_EQ(linesOf(memo), expected);
  EXPECT_GT(memo.Lines().Count(), before);
  expectTheViewsBreaks(memo);
  // The view's own count of display lines, which its scroll bar follows, agrees.
  EXPECT_EQ(memo.document()->lineCount(), memo.Lines().Count() + 1);
}

// The view's blocks between the first and the last, and their texts joined.
std::vector<int> innerBlockLengths(TMemo& memo, QString& joined) {
  std::vector<int> lengths;
  const QTextDocument* doc = memo.document();
  for (QTextBlock block = doc->firstBlock().next(); block.isValid() && block.next() != doc->lastBlock();
       block = block.next()) {
    lengths.push_back(block.length() - 1);
    joined += block.text();
  }
  return lengths;
}

// A paragraph longer than a display block is held by the view in blocks of at most that many
// characters, each ended after the last blank of its second half, or where a character ends; its
// lines are the view's, and hold the paragraph's text once and in order. One no longer than a
// block stays one, also when it takes more bytes than a block has characters.
TEST(MemoLines, ALongParagraphIsHeldInDisplayBlocksOfItsTextInOrder) {
  constexpr int block = int(kDisplayBlockCharacters);
  static_assert(block == 32768, "the lengths below are worked out for blocks of 32768");
  const QString pair = QString::fromUtf8("\U0001F600");
  const struct {
    const char* name;
    QString text;
    std::vector<int> blocks;
  } paragraphs[] = {
      {"words of six letters", repeated(QStringLiteral("abcdef "), 15000), {32767, 32767, 32767, 6699}},
      {"tabs between words", repeated(QStringLiteral("abcdef\t"), 5000), {32767, 2233}},
      {"exactly one block", QString(block, QLatin1Char('x')), {block}},
      {"one character more", QString(block + 1, QLatin1Char('x')), {block, 1}},
      {"a blank in the first half only",
       QString(block / 4, QLatin1Char('a')) + QStringLiteral(" ") + QString(block, QLatin1Char('b')) + QStringLiteral(" c"),
       {block, block / 4 + 3}},
      {"blanks only", QString(2 * block + 5, QLatin1Char(' ')), {block, block, 5}},
      {"pairs of UTF-16 units", QStringLiteral("x") + repeated(pair, block), {block - 1, block, 2}},
      {"combining marks", QStringLiteral("x") + repeated(QString::fromUtf8("e\u0301"), block), {block - 1, block, 2}},
      {"more bytes than a block, fewer characters", QString(block - 10, QChar(0x00E9)), {block - 10}},
  };
  for (const auto& paragraph : paragraphs) {
    SCOPED_TRACE(paragraph.name);
    TMemo memo;
    memo.resize(333, 300);
    memo.show();
    QApplication::processEvents();
    memo.Lines().Add("before");
    memo.Lines().Add(toUtf8(paragraph.text));
    memo.Lines().Add("after");
    QString shown;
    EXPECT_EQ(innerBlockLengths(memo, shown), paragraph.blocks);
    EXPECT_EQ(shown, paragraph.text);
    const std::vector<std::string> lines = linesOf(memo);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "before");
    EXPECT_EQ(lines.back(), "after");
    std::string joined;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) joined += lines[i];
    EXPECT_EQ(joined, toUtf8(paragraph.text));
    expectTheViewsBreaks(memo);
  }
}

// The view counts every display line of a long paragraph once the list has them, at each width,
// not one line for each display block it has not shown yet: its scroll bar spans the text.
TEST(MemoLines, TheViewCountsEveryDisplayLineOfALongParagraph) {
  TMemo memo;
  memo.resize(333, 300);
  memo.show();
  QApplication::processEvents();
  memo.Lines().Add(toUtf8(repeated(QStringLiteral("abcdef "), 15000)));
  for (const int width : {333, 760}) {
    SCOPED_TRACE(width);
    memo.resize(width, 300);
    QApplication::processEvents();
    const int lines = memo.Lines().Count();
    EXPECT_GT(lines, 100);
    EXPECT_EQ(memo.document()->lineCount(), lines + 1);  // and the empty paragraph after the line end
    EXPECT_EQ(memo.verticalScrollBar()->maximum() + memo.verticalScrollBar()->pageStep(), lines + 1);
  }
}

// Text pasted into the view holds a long paragraph in display blocks as a filled view does, its
// other line ends as they were; one undo takes the paste back whole.
TEST(MemoLines, APastedLongParagraphIsHeldInDisplayBlocksToo) {
  TMemo memo;
  memo.resize(333, 300);
  memo.show();
  QApplication::processEvents();
  memo.Lines().Add("typed");
  const QString words = repeated(QStringLiteral("abcdef "), 15000);
  QApplication::clipboard()->setText(QStringLiteral("before\r\n") + words + QStringLiteral("\nafter\n"));
  memo.moveCursor(QTextCursor::End);
  memo.paste();
  QString shown;
  EXPECT_EQ(innerBlockLengths(memo, shown), (std::vector<int>{6, 32767, 32767, 32767, 6699}));
  EXPECT_EQ(shown, QStringLiteral("before") + words);
  const std::vector<std::string> lines = linesOf(memo);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "after");
  std::string joined;
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) joined += lines[i];
  EXPECT_EQ(joined, toUtf8(words));
  expectTheViewsBreaks(memo);
  memo.undo();
  EXPECT_EQ(memo.toPlainText(), QStringLiteral("typed\n"));
}

// Runs the event loop for a while, so that work the view started in the background can end.
void settle(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A long document whose text, width or font changes while its lines are being laid out: the
// list is always that of the view as it is now.
TEST(MemoLines, ChangesWhileTheLinesAreLaidOutGiveTheLinesOfTheNewState) {
  TempDir dir;
  const std::vector<std::string> lines = generatedLines(dir, 3, 400'000);
  struct Change {
    const char* name;
    std::function<void(TMemo&)> apply;
  };
  const Change changes[] = {
      {"nothing", [](TMemo&) {}},
      {"text typed in the middle",
       [](TMemo& memo) {
         QTextCursor cursor(memo.document()->findBlockByNumber(memo.document()->blockCount() / 2));
         cursor.insertText(QString(900, QLatin1Char('m')) + QStringLiteral(" typed\n\tmore"));
       }},
      {"text deleted at the start",
       [](TMemo& memo) {
         QTextCursor cursor(memo.document());
         cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, 40);
         cursor.removeSelectedText();
       }},
      {"narrower", [](TMemo& memo) { memo.resize(201, 300); }},
      {"another font", [](TMemo& memo) { memo.SetFont(fontOf("DejaVu Serif", 15, false, TFontPitch::Default)); }},
      {"narrower, then the lines read at once and the width changed back",
       [](TMemo& memo) {
         memo.resize(201, 300);
         memo.Lines().Count();
         memo.resize(400, 300);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    for (const int wait : {0, 150}) {
      SCOPED_TRACE("after " + std::to_string(wait) + " ms");
      TMemo memo;
      memo.resize(400, 300);
      memo.show();
      QApplication::processEvents();
      memo.Lines().BeginUpdate();
      for (const std::string& line : lines) memo.Lines().Add(line);
      memo.Lines().EndUpdate();
      change.apply(memo);
      settle(wait);
      expectTheViewsBreaks(memo);
    }
  }
}

// A window closed while its lines are laid out does not wait for them, nor is it reached by
// the work that was under way.
TEST(MemoLines, AViewDestroyedWhileItsLinesAreLaidOutEndsCleanly) {
  TempDir dir;
  const std::vector<std::string> lines = generatedLines(dir, 5, 400'000);
  for (int i = 0; i < 3; ++i) {
    auto memo = std::make_unique<TMemo>();
    memo->resize(300 + i, 300);
    memo->show();
    memo->Lines().BeginUpdate();
    for (const std::string& line : lines) memo->Lines().Add(line);
    memo->Lines().EndUpdate();
    memo.reset();
    settle(20);
  }
}

}  // namespace

namespace {

// A tab reaches the next stop, every eight average character widths of the view's font, also
// after the font changes.
TEST(Memo, TabsStopEveryEightAverageCharacterWidths) {
  TMemo memo;
  memo.resize(600, 300);
  memo.show();
  memo.setPlainText(QStringLiteral("\tb"));
  for (int height : {11, 20}) {
    SCOPED_TRACE(height);
    TFont font = memo.Font();
    font.Height = height;
    memo.SetFont(font);
    QApplication::processEvents();
    const qreal stop = 8 * QFontMetricsF(memo.font()).averageCharWidth();
    EXPECT_DOUBLE_EQ(memo.tabStopDistance(), stop);
    // Where "b" starts: one stop from the text's left edge.
    const QTextBlock block = memo.document()->firstBlock();
    const QTextLine line = block.layout()->lineAt(0);
    EXPECT_NEAR(line.cursorToX(1) - line.x(), stop, 1.0);
  }
}

}  // namespace
