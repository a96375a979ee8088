// Document text is 8-bit Windows-1252 in the core and Unicode in the windows.
#include <gtest/gtest.h>

#include "ansi.h"

namespace {

struct AnsiCase {
  const char* name;
  std::string bytes;
  QString text;
};

// Covers byte 0 too, so neither conversion may stop at a null, and the bytes from 128 up, which
// are negative where char is signed.
TEST(Ansi, EveryByteSurvivesTheWayToTheWindowsAndBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  EXPECT_EQ(toAnsi(fromAnsi(all)), all);
}

TEST(Ansi, BytesShowAsTheirWindows1252Characters) {
  const AnsiCase cases[] = {
      {"ASCII and tab", "a\tb", QStringLiteral("a\tb")},
      {"Latin-1 range", "caf\xE9 \xFF", QString::fromUtf8("café ÿ")},
      {"euro and quotes", "\x80\x93\x94", QString::fromUtf8("€“”")},
      {"undefined bytes as C1 controls", "\x81\x8D\x8F\x90\x9D",
       QString::fromUtf16(u"\u0081\u008D\u008F\u0090\u009D")},
  };
  for (const AnsiCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fromAnsi(c.bytes), c.text);
    EXPECT_EQ(toAnsi(c.text), c.bytes);
  }
}

// The smile lies beyond U+FFFF and takes two QChars, a surrogate pair, yet it must give one
// question mark, as the snowman with its single QChar does.
TEST(Ansi, ACharacterWindows1252CannotHoldIsWrittenAsAQuestionMark) {
  EXPECT_EQ(toAnsi(QString::fromUtf8("snow \u2603, smile \U0001F600.")), "snow ?, smile ?.");
}

}  // namespace
