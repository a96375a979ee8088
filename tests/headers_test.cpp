// The header and footer defaults dialog: its layout, and the exchange with the defaults and the
// printing component, answered from a script.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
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

// What the dialog shows and how it is arranged: the design's places themselves, where the texts
// fit, and whole captions at every font are checked in window_fonts_test.
TEST(Headers, LayoutOfTheDialog) {
  TFrmHeaders dialog;
  dialog.show();
  QApplication::processEvents();
  EXPECT_EQ(dialog.windowTitle(), "Header & Footer defaults");
  EXPECT_EQ(dialog.pos(), QPoint(210, 107));
  EXPECT_GE(dialog.width(), 406);
  EXPECT_GE(dialog.height(), 300);
  EXPECT_EQ(dialog.font().family(), "MS Sans Serif");
  EXPECT_EQ(dialog.font().pixelSize(), 11);

  EXPECT_EQ(dialog.Headers->title(), " Headers ");
  EXPECT_EQ(dialog.Footers->title(), " Footers ");
  // The groups at the top and bottom edges, the button panel under the lower one; full width.
  EXPECT_EQ(dialog.Headers->geometry().topLeft(), QPoint(0, 0));
  EXPECT_GE(dialog.Headers->height(), 126);
  EXPECT_GE(dialog.Footers->height(), 126);
  EXPECT_EQ(dialog.Footers->geometry().bottom() + 1, dialog.Panel1->y());
  EXPECT_GE(dialog.Panel1->height(), 41);
  EXPECT_EQ(dialog.Panel1->geometry().bottom() + 1, dialog.height());
  for (QWidget* edge : {static_cast<QWidget*>(dialog.Headers), static_cast<QWidget*>(dialog.Footers),
                        static_cast<QWidget*>(dialog.Panel1)}) {
    EXPECT_EQ(edge->x(), 0);
    EXPECT_EQ(edge->width(), dialog.width());
  }
  for (QGroupBox* group : {dialog.Headers, dialog.Footers})
    EXPECT_EQ(group->palette().color(QPalette::WindowText), toQColor(clBlue));

  const std::tuple<TCheckBox*, QWidget*, QString, TColor> boxes[] = {
      {dialog.CbPrintHeaders, dialog.Headers, "Always print headers", clWindowText},
      {dialog.CbHeadPage, dialog.Headers, "Print page numbers", clWindowText},
      {dialog.CbHeadTotal, dialog.Headers, "Print total pages", clWindowText},
      {dialog.CbPrintFooters, dialog.Footers, "Always print footers", clBlack},
      {dialog.CbFootPage, dialog.Footers, "Print page numbers", clBlack},
      {dialog.CbFootTotal, dialog.Footers, "Print total pages", clBlack},
  };
  int above = 0;
  for (const auto& [box, parent, caption, colour] : boxes) {
    EXPECT_EQ(box->parentWidget(), parent) << qPrintable(caption);
    EXPECT_EQ(box->text(), caption);
    EXPECT_EQ(box->x(), 10) << qPrintable(caption);
    EXPECT_GE(box->height(), 17) << qPrintable(caption);
    if (box != dialog.CbPrintHeaders && box != dialog.CbPrintFooters) {
      EXPECT_GE(box->y(), above + 20) << "one under the other, 20 pixels apart or more";
    }
    above = box->y();
    EXPECT_EQ(box->palette().color(QPalette::WindowText), toQColor(colour)) << qPrintable(caption);
  }

  for (const auto& [radio, parent] : {std::pair{dialog.RgHeadAlign, dialog.Headers},
                                      std::pair{dialog.RgFootAlign, dialog.Footers}}) {
    EXPECT_EQ(radio->parentWidget(), parent);
    EXPECT_EQ(radio->title(), " Alignment ");
    EXPECT_GE(radio->width(), 240);
    EXPECT_GE(radio->height(), 109);
    EXPECT_GE(radio->x(), 164);
    EXPECT_NEAR(radio->geometry().right() + 1, parent->width() - 2, 1) << "along the right edge";
    EXPECT_GE(radio->y(), 15);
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
  EXPECT_EQ(dialog.BitBtn2->text(), "Cancel");
  EXPECT_EQ(dialog.BitBtn1->parentWidget(), dialog.Panel1);
  EXPECT_FALSE(dialog.BitBtn1->icon().isNull());
  for (QPushButton* b : {dialog.BitBtn1, dialog.BitBtn2}) {
    EXPECT_GE(b->width(), 75);
    EXPECT_GE(b->height(), 25);
    EXPECT_EQ(b->y(), 8);
  }
  // Side by side, 5 pixels apart, centred in the panel.
  EXPECT_EQ(dialog.BitBtn2->x(), dialog.BitBtn1->geometry().right() + 1 + 5);
  const int leftRoom = dialog.BitBtn1->x();
  const int rightRoom = dialog.Panel1->width() - dialog.BitBtn2->geometry().right() - 1;
  EXPECT_LE(std::abs(leftRoom - rightRoom), 1);
}

// The groups keep to the top and bottom edges, full width: a larger dialog only moves the lower
// group and the panel down.
TEST(Headers, GroupsKeepToTheEdgesWhenResized) {
  TFrmHeaders dialog;
  dialog.show();
  QApplication::processEvents();
  const QSize start = dialog.size();
  const int groupHeight = dialog.Headers->height();
  dialog.resize(start + QSize(100, 100));
  QApplication::processEvents();
  EXPECT_EQ(dialog.Headers->geometry(), QRect(0, 0, start.width() + 100, groupHeight));
  EXPECT_EQ(dialog.Footers->geometry(),
            QRect(0, start.height() + 100 - dialog.Panel1->height() - groupHeight,
                  start.width() + 100, groupHeight));
  EXPECT_EQ(dialog.Panel1->geometry().bottom() + 1, start.height() + 100);
  // Smaller than its texts need it cannot be made.
  dialog.resize(100, 100);
  QApplication::processEvents();
  EXPECT_EQ(dialog.size(), start);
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
