// The text view's line list: the lines as the view displays them.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextBlock>
#include <QTextLayout>

#include "utf8.h"
#include "memo.h"

namespace {

std::vector<std::string> linesOf(TMemo& memo) {
  std::vector<std::string> lines;
  for (int i = 0; i < memo.Lines().Count(); ++i) lines.push_back(memo.Lines()[i]);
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

// Every paragraph laid out by the view itself, for comparison.
std::vector<std::string> laidOutByTheView(TMemo& memo) {
  std::vector<std::string> lines;
  QTextDocument* doc = memo.document();
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    if (block == doc->lastBlock() && block.length() <= 1) break;
    doc->documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i)
      lines.push_back(toUtf8(block.text().mid(layout->lineAt(i).textStart(),
                                             layout->lineAt(i).textLength())));
  }
  return lines;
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

}  // namespace
