// The header and footer defaults dialog: its layout, and the exchange with the defaults and the
// printing component, answered from a script.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QRadioButton>

#include "composition.h"
#include "headers.h"
#include "memoprint.h"
#include "modal.h"
#include "qtfont.h"

// Readable rectangles in failure messages.
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {

constexpr auto L = TAlignment::Left, R = TAlignment::Right, C = TAlignment::Center;

TEST(Headers, LayoutOfTheDialog) {
  TFrmHeaders dialog;
  EXPECT_EQ(dialog.windowTitle(), "Header & Footer defaults");
  EXPECT_EQ(dialog.pos(), QPoint(210, 107));
  EXPECT_EQ(dialog.size(), QSize(406, 300));
  EXPECT_EQ(dialog.font().family(), "MS Sans Serif");
  EXPECT_EQ(dialog.font().pixelSize(), 11);

  EXPECT_EQ(dialog.Headers->title(), " Headers ");
  EXPECT_EQ(dialog.Footers->title(), " Footers ");
  EXPECT_EQ(dialog.Headers->geometry(), QRect(0, 0, 406, 126));
  EXPECT_EQ(dialog.Footers->geometry(), QRect(0, 133, 406, 126));
  EXPECT_EQ(dialog.Panel1->geometry(), QRect(0, 259, 406, 41));
  for (QGroupBox* group : {dialog.Headers, dialog.Footers})
    EXPECT_EQ(group->palette().color(QPalette::WindowText), toQColor(clBlue));

  const std::tuple<TCheckBox*, QWidget*, QString, QRect, TColor> boxes[] = {
      {dialog.CbPrintHeaders, dialog.Headers, "Always print headers", {10, 20, 239, 17}, clWindowText},
      {dialog.CbHeadPage, dialog.Headers, "Print page numbers", {10, 40, 239, 17}, clWindowText},
      {dialog.CbHeadTotal, dialog.Headers, "Print total pages", {10, 60, 239, 17}, clWindowText},
      {dialog.CbPrintFooters, dialog.Footers, "Always print footers", {10, 20, 239, 17}, clBlack},
      {dialog.CbFootPage, dialog.Footers, "Print page numbers", {10, 40, 239, 17}, clBlack},
      {dialog.CbFootTotal, dialog.Footers, "Print total pages", {10, 60, 239, 17}, clBlack},
  };
  for (const auto& [box, parent, caption, place, colour] : boxes) {
    EXPECT_EQ(box->parentWidget(), parent) << qPrintable(caption);
    EXPECT_EQ(box->text(), caption);
    EXPECT_EQ(box->geometry(), place) << qPrintable(caption);
    EXPECT_EQ(box->palette().color(QPalette::WindowText), toQColor(colour)) << qPrintable(caption);
  }

  for (const auto& [radio, parent] : {std::pair{dialog.RgHeadAlign, dialog.Headers},
                                      std::pair{dialog.RgFootAlign, dialog.Footers}}) {
    EXPECT_EQ(radio->parentWidget(), parent);
    EXPECT_EQ(radio->title(), " Alignment ");
    EXPECT_EQ(radio->geometry(), QRect(164, 15, 240, 109));
    EXPECT_EQ(radio->palette().color(QPalette::WindowText), toQColor(clBlack));
    ASSERT_EQ(radio->Count(), 5);
    QStringList items;
    for (int i = 0; i < radio->Count(); ++i) items << radio->Item(i)->text();
    EXPECT_EQ(items, (QStringList{"Left - all pages", "Centre - all pages", "Right - all pages",
                                  "Left - even pages and right - odd pages",
                                  "Right - even pages and left - odd pages"}));
    EXPECT_EQ(radio->ItemIndex(), 3);
  }

  EXPECT_EQ(dialog.BitBtn1->text(), "OK");
  EXPECT_EQ(dialog.BitBtn1->geometry(), QRect(126, 8, 75, 25));
  EXPECT_EQ(dialog.BitBtn2->text(), "Cancel");
  EXPECT_EQ(dialog.BitBtn2->geometry(), QRect(206, 8, 75, 25));
  EXPECT_EQ(dialog.BitBtn1->parentWidget(), dialog.Panel1);
  EXPECT_FALSE(dialog.BitBtn1->icon().isNull());
}

TEST(Headers, GroupsKeepToTheEdgesWhenResized) {
  TFrmHeaders dialog;
  dialog.show();
  dialog.resize(500, 400);
  EXPECT_EQ(dialog.Headers->geometry(), QRect(0, 0, 500, 126));
  EXPECT_EQ(dialog.Footers->geometry(), QRect(0, 233, 500, 126));
  EXPECT_EQ(dialog.Panel1->geometry(), QRect(0, 359, 500, 41));
}

TEST(RadioGroup, SelectionIsClamped) {
  TRadioGroup group(" Alignment ", kAlignmentChoices);
  const std::pair<int, int> cases[] = {{2, 2}, {-1, -1}, {-5, -1}, {4, 4}, {5, 4}, {7, 4}, {0, 0}};
  for (const auto& [set, shown] : cases) {
    group.SetItemIndex(set);
    EXPECT_EQ(group.ItemIndex(), shown) << set;
    for (int i = 0; i < group.Count(); ++i) EXPECT_EQ(group.Item(i)->isChecked(), i == shown);
  }
}

// The keys a user presses: Enter is OK, Esc is Cancel.
TEST(Headers, EnterIsOkAndEscIsCancel) {
  for (const auto& [key, result] : {std::pair{Qt::Key_Return, int(QDialog::Accepted)},
                                    std::pair{Qt::Key_Escape, int(QDialog::Rejected)}}) {
    TFrmHeaders dialog;
    modal::Script script;
    script.then([key = key](QDialog& d) {
      d.show();
      d.setResult(-1);
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QApplication::sendEvent(d.focusWidget() ? d.focusWidget() : &d, &press);
      return d.result();
    });
    EXPECT_EQ(modal::exec(dialog), result) << key;
  }
}

const THeaderDefaults kStored{false, true, false, 2, true, false, true, 0};

void expectAlignments(const TMemoPrint& print, std::array<TAlignment, 4> expected) {
  EXPECT_EQ(print.EvenHeaderAlignment, expected[0]);
  EXPECT_EQ(print.OddHeaderAlignment, expected[1]);
  EXPECT_EQ(print.EvenFooterAlignment, expected[2]);
  EXPECT_EQ(print.OddFooterAlignment, expected[3]);
}

// Every control changed and then Cancel: no default changes, the component keeps its
// alignments, and the next showing shows the old values.
TEST(Headers, CancelLeavesEveryDefault) {
  TFrmHeaders dialog;
  TMemoPrint print;
  THeaderDefaults defaults = kStored;
  modal::Script script;
  script.then([](QDialog& d) {
    auto& h = dynamic_cast<TFrmHeaders&>(d);
    for (TCheckBox* box : {h.CbPrintHeaders, h.CbHeadPage, h.CbHeadTotal, h.CbPrintFooters,
                           h.CbFootPage, h.CbFootTotal})
      box->SetChecked(!box->Checked());
    h.RgHeadAlign->SetItemIndex(4);
    h.RgFootAlign->SetItemIndex(4);
    h.BitBtn2->click();
    return d.result();
  });
  EXPECT_FALSE(ExchangeHeaderDefaults(dialog, defaults, print));
  EXPECT_EQ(defaults, kStored);
  expectAlignments(print, {L, R, L, R});

  script.then([](QDialog& d) {
    auto& h = dynamic_cast<TFrmHeaders&>(d);
    EXPECT_FALSE(h.CbPrintHeaders->Checked());
    EXPECT_TRUE(h.CbHeadPage->Checked());
    EXPECT_FALSE(h.CbHeadTotal->Checked());
    EXPECT_EQ(h.RgHeadAlign->ItemIndex(), 2);
    EXPECT_TRUE(h.CbPrintFooters->Checked());
    EXPECT_FALSE(h.CbFootPage->Checked());
    EXPECT_TRUE(h.CbFootTotal->Checked());
    EXPECT_EQ(h.RgFootAlign->ItemIndex(), 0);
    return int(QDialog::Rejected);
  });
  EXPECT_FALSE(ExchangeHeaderDefaults(dialog, defaults, print));
  EXPECT_EQ(defaults, kStored);
}

// OK reads the controls back and maps the choices, also when nothing was changed.
TEST(Headers, OkTakesTheControlsAndMapsTheChoices) {
  TFrmHeaders dialog;
  TMemoPrint print;
  THeaderDefaults defaults = kStored;
  modal::Script script;
  script.then([](QDialog& d) {
    dynamic_cast<TFrmHeaders&>(d).BitBtn1->click();
    return d.result();
  });
  EXPECT_TRUE(ExchangeHeaderDefaults(dialog, defaults, print));
  EXPECT_EQ(defaults, kStored);
  expectAlignments(print, {R, R, L, L});

  script.then([](QDialog& d) {
    auto& h = dynamic_cast<TFrmHeaders&>(d);
    h.CbPrintHeaders->SetChecked(true);
    h.CbFootTotal->SetChecked(false);
    h.RgHeadAlign->SetItemIndex(1);
    h.RgFootAlign->SetItemIndex(4);
    return int(QDialog::Accepted);
  });
  EXPECT_TRUE(ExchangeHeaderDefaults(dialog, defaults, print));
  EXPECT_EQ(defaults, (THeaderDefaults{true, true, false, 1, true, false, false, 4}));
  expectAlignments(print, {C, C, R, L});
}

struct OutOfRangeCase {
  int stored;
  int shown;
  int kept;
};

// A stored 7 shows the last item and OK stores 4; a stored -5 shows none, OK stores -1 and
// leaves the heading alignments as they were while the footer choice still applies.
TEST(Headers, OutOfRangeChoiceIsShownClamped) {
  const OutOfRangeCase cases[] = {{7, 4, 4}, {-5, -1, -1}};
  for (const OutOfRangeCase& c : cases) {
    SCOPED_TRACE(c.stored);
    TFrmHeaders dialog;
    TMemoPrint print;
    print.EvenHeaderAlignment = print.OddHeaderAlignment = C;
    THeaderDefaults defaults;
    defaults.HeaderAlignment = c.stored;
    defaults.FooterAlignment = 0;
    int shown = -2;
    modal::Script script;
    script.then([&](QDialog& d) {
      shown = dynamic_cast<TFrmHeaders&>(d).RgHeadAlign->ItemIndex();
      return int(QDialog::Accepted);
    });
    EXPECT_TRUE(ExchangeHeaderDefaults(dialog, defaults, print));
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(defaults.HeaderAlignment, c.kept);
    if (c.kept == 4)
      expectAlignments(print, {R, L, L, L});
    else
      expectAlignments(print, {C, C, L, L});
  }
}

}  // namespace
