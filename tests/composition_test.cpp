// The heading and footing texts of a page, and the alignment choices mapped onto the printing
// component.
#include <gtest/gtest.h>

#include "composition.h"
#include "memoprint.h"

namespace {

struct ComposeCase {
  TPageTextSource source;
  QString text;
};

TEST(Composition, PageNumberAndTotalFollowTheirBoxes) {
  const ComposeCase cases[] = {
      {{"Accounts", true, true}, "Accounts Page 2 of 5"},
      {{"Accounts", true, false}, "Accounts Page 2"},
      {{"Accounts", false, true}, "Accounts of 5"},
      {{"Accounts", false, false}, "Accounts"},
      {{"", true, true}, " Page 2 of 5"},
  };
  for (const ComposeCase& c : cases)
    EXPECT_EQ(ComposePageText(c.source, 2, 5), c.text)
        << c.source.PageNumbers << c.source.TotalPages;
  EXPECT_EQ(ComposePageText({"Big", true, true}, 1000, 12345), "Big Page 1000 of 12345");
}

// "nnn" is Quill's page number wherever it stands; the reader's "No header" for a document
// without one is no heading, so only the page part is printed.
TEST(Composition, QuillPageNumbersAndPlaceholdersAreResolved) {
  const ComposeCase cases[] = {
      {{"- UPDATES, page nnn -", false, false}, "- UPDATES, page 7 -"},
      // A caption with its own page number is not followed by another one; the total still is.
      {{"- UPDATES, page nnn -", true, false}, "- UPDATES, page 7 -"},
      {{"Page: nnn", true, true}, "Page: 7 of 9"},
      {{"nnn/nnnn", false, true}, "7/7n of 9"},
      {{"nn n", false, false}, "nn n"},
      {{"NNN", false, false}, "NNN"},
      {{QString::fromUtf8("Café nnn"), false, false}, QString::fromUtf8("Café 7")},
      {{"No header", true, true, true}, "Page 7 of 9"},
      {{"No header", true, false, true}, "Page 7"},
      {{"No footer", false, true, true}, "of 9"},
      {{"No footer", false, false, true}, ""},
      {{"No header", true, true, false}, "No header Page 7 of 9"},  // the user typed it
  };
  for (const ComposeCase& c : cases)
    EXPECT_EQ(ComposePageText(c.source, 7, 9), c.text) << c.source.Caption.toStdString();
}

// Heading and footing each follow their own boxes; a text that is not printed keeps what it
// held.
TEST(Composition, PageTextsAreComposedOnlyWhenPrinted) {
  TMemoPrint print;
  print.HeaderText = "Hoo";
  print.FooterText = "Boo";
  const TPageTextSource header{"Accounts", true, false};
  const TPageTextSource footer{"Footer", false, true};

  print.PrintHeader = true;
  print.PrintFooter = true;
  ComposePageTexts(print, header, footer, 3, 4);
  EXPECT_EQ(print.HeaderText, "Accounts Page 3");
  EXPECT_EQ(print.FooterText, "Footer of 4");

  print.PrintHeader = false;
  print.FooterText = "Boo";
  ComposePageTexts(print, header, footer, 4, 4);
  EXPECT_EQ(print.HeaderText, "Accounts Page 3");
  EXPECT_EQ(print.FooterText, "Footer of 4");

  print.PrintHeader = true;
  print.PrintFooter = false;
  print.FooterText = "Boo";
  ComposePageTexts(print, header, footer, 4, 4);
  EXPECT_EQ(print.HeaderText, "Accounts Page 4");
  EXPECT_EQ(print.FooterText, "Boo");
}

struct MapCase {
  int header;
  int footer;
  TAlignmentPair heading;
  TAlignmentPair footing;
};

// Each row starts from centre on both pages for heading and footing alike.
TEST(Composition, ChoicesMapToEvenAndOddAlignments) {
  constexpr auto L = TAlignment::Left, R = TAlignment::Right, C = TAlignment::Center;
  const MapCase cases[] = {
      {0, 0, {L, L}, {L, L}},
      {1, 2, {C, C}, {R, R}},
      {2, 1, {R, R}, {C, C}},
      {3, 4, {L, R}, {R, L}},
      {4, 3, {R, L}, {L, R}},
      {-1, 3, {C, C}, {L, R}},  // no choice leaves the pair, the other is still applied
      {3, -1, {L, R}, {C, C}},
      {5, -5, {C, C}, {C, C}},
      {7, 0, {C, C}, {L, L}},
  };
  for (const MapCase& c : cases) {
    TMemoPrint print;
    print.EvenHeaderAlignment = print.OddHeaderAlignment = C;
    print.EvenFooterAlignment = print.OddFooterAlignment = C;
    MapAlignmentChoices(print, c.header, c.footer);
    EXPECT_EQ((TAlignmentPair{print.EvenHeaderAlignment, print.OddHeaderAlignment}), c.heading)
        << c.header << " " << c.footer;
    EXPECT_EQ((TAlignmentPair{print.EvenFooterAlignment, print.OddFooterAlignment}), c.footing)
        << c.header << " " << c.footer;
  }
}

TEST(Composition, ComponentStartsWithChoiceThree) {
  const TMemoPrint print;
  EXPECT_EQ((TAlignmentPair{print.EvenHeaderAlignment, print.OddHeaderAlignment}),
            AlignmentsOfChoice(3));
  EXPECT_EQ((TAlignmentPair{print.EvenFooterAlignment, print.OddFooterAlignment}),
            AlignmentsOfChoice(3));
}

}  // namespace
