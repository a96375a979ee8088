// Breaking display lines to the page's width, measured on a fixed grid: every character 1 wide.
#include <gtest/gtest.h>

#include <QStringList>

#include "printed_lines.h"

namespace {

int gridWidth(const QString& text) { return int(text.size()); }

QStringList pieces(const QString& text, int width) {
  QStringList out;
  int from = 0;
  for (int at : BreakPoints(text, width, gridWidth)) {
    out << text.mid(from, at - from);
    from = at;
  }
  out << text.mid(from);
  return out;
}

struct BreakCase {
  const char* name;
  QString text;
  int width;
  QStringList printed;
};

TEST(BreakPoints, WideLinesBreakAtWordsAndLongWordsAtCharacters) {
  const QString pair = QString::fromUcs4(U"\U0001D11E");  // one character, two UTF-16 units
  const BreakCase cases[] = {
      {"fits", "one two", 7, {"one two"}},
      {"empty", "", 3, {""}},
      {"blanks past the edge do not count", "one two   ", 7, {"one two   "}},
      {"at the last word that fits", "one two three", 8, {"one two ", "three"}},
      {"every blank stays before the break", "one   two", 4, {"one   ", "two"}},
      {"leading blanks stay with the first word", "  one two", 6, {"  one ", "two"}},
      {"a word wider than the page", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"a long word after a short one", "ab cdefghij", 4, {"ab ", "cdef", "ghij"}},
      {"a tab is a blank", "one\ttwo", 4, {"one\t", "two"}},
      {"a character is never split", "a" + pair + pair, 2, {"a", pair, pair}},
      {"a character wider than the page prints alone", "abc", 0, {"a", "b", "c"}},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pieces(c.text, c.width), c.printed);
  }
}

// Where a line is wider than the sum of its words (kerning, a tab's stop), the printed line is
// measured as a whole and given back a word until it fits.
TEST(BreakPoints, APieceWiderThanItsWordsIsShortened) {
  const auto measure = [](const QString& text) { return int(text.size()) + (text.size() > 5 ? 2 : 0); };
  const QString text = "aa bb cc dd";
  QStringList printed;
  int from = 0;
  for (int at : BreakPoints(text, 8, measure)) {
    printed << text.mid(from, at - from);
    from = at;
  }
  printed << text.mid(from);
  EXPECT_EQ(printed, (QStringList{"aa bb ", "cc dd"}));
  for (const QString& piece : printed) EXPECT_LE(measure(piece.trimmed()), 8) << piece.toStdString();
}

// Printed lines in order, however many of the view's lines were broken and where.
TEST(PrintedLines, BrokenLinesTakeTheirPiecesInOrder) {
  const QStringList view = {"short", "aaaa bbbb cccc", "", "dd", "eeee ffff", "g"};
  int measured = 0;
  const TPrintedLines printed(
      int(view.size()), [&view](int i) { return view[i]; },
      [&measured](const QString& text) {
        ++measured;
        return int(text.size());
      },
      5);
  const QStringList expected = {"short", "aaaa ", "bbbb ", "cccc", "", "dd", "eeee ", "ffff", "g"};
  ASSERT_EQ(printed.Count(), int(expected.size()));
  QStringList got;
  for (int i = 0; i < printed.Count(); ++i) got << printed[i];
  EXPECT_EQ(got, expected);
  EXPECT_EQ(printed[-1], "");
  EXPECT_EQ(printed[printed.Count()], "");
  // A line that fits is measured once; reading the lines measures nothing more.
  const int afterBuild = measured;
  for (int i = 0; i < printed.Count(); ++i) (void)printed[i];
  EXPECT_EQ(measured, afterBuild);
}

}  // namespace
