// The windows at the font the platform substitutes for "MS Sans Serif": every caption whole, no
// control over another, and the design's places kept where the texts fit. ctest runs these at
// several fonts: PLAINTEX_TEST_FORM_FACE names the face put in for "MS Sans Serif" (none: the
// one fontconfig chooses).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMdiSubWindow>

#include "about.h"
#include "headers.h"
#include "window_helpers.h"

using namespace testing_windows;

namespace {

QString formFace() { return qEnvironmentVariable("PLAINTEX_TEST_FORM_FACE"); }

// Before any window asks for the font.
class FormFace : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!formFace().isEmpty()) QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), formFace());
  }
};
::testing::Environment* const kFormFace = ::testing::AddGlobalTestEnvironment(new FormFace);

QString describe(const QWidget* w) {
  QString text;
  if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) text = g->title();
  return QStringLiteral("%1 \"%2\" at %3,%4 %5x%6 in %7")
      .arg(QString::fromLatin1(w->metaObject()->className()), text)
      .arg(w->x())
      .arg(w->y())
      .arg(w->width())
      .arg(w->height())
      .arg(QFontInfo(w->font()).family());
}

// Every label, check box, radio button and button of `window` is at least as large as its text
// needs in its own font, lies within its parent, and covers no other control of that parent.
void expectWhole(QWidget& window) {
  int checked = 0;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&window)) continue;
    const QFontMetrics metrics(w->font());
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
      EXPECT_GE(w->width(), metrics.horizontalAdvance(label->text())) << qPrintable(describe(w));
      EXPECT_GE(w->height(), metrics.height()) << qPrintable(describe(w));
    } else if (qobject_cast<QAbstractButton*>(w)) {
      EXPECT_GE(w->width(), w->sizeHint().width()) << qPrintable(describe(w));
      EXPECT_GE(w->height(), w->sizeHint().height()) << qPrintable(describe(w));
    } else if (!qobject_cast<QGroupBox*>(w)) {
      continue;
    }
    ++checked;
    const QWidget* parent = w->parentWidget();
    EXPECT_TRUE(parent->rect().contains(w->geometry())) << qPrintable(describe(w));
    for (QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      const bool control = qobject_cast<QLabel*>(other) || qobject_cast<QAbstractButton*>(other) ||
                           qobject_cast<QGroupBox*>(other);
      if (other == w || !control || !other->isVisibleTo(&window)) continue;
      EXPECT_FALSE(w->geometry().intersects(other->geometry()))
          << qPrintable(describe(w)) << " covers " << qPrintable(describe(other));
    }
  }
  EXPECT_GT(checked, 0);
}

class FormFonts : public WindowTest {
 protected:
  TFrmChild* openDocument() {
    TFrmChild* child = open("memo_doc", quillDocument("Memo of the week", "Page footer", "text\n"));
    child->SubWindow()->showNormal();
    child->SubWindow()->resize(500, 247);  // the design size, or the least the texts allow
    QApplication::processEvents();
    return child;
  }
};

TEST_F(FormFonts, TheFormsHaveTheSubstitutedFace) {
  if (formFace().isEmpty()) GTEST_SKIP() << "fontconfig's choice";
  TFrmChild* child = openDocument();
  EXPECT_TRUE(QFontInfo(child->CbHeadPage->font()).family().startsWith(formFace()));
}

TEST_F(FormFonts, EveryCaptionOfTheDocumentWindowIsWhole) {
  TFrmChild* child = openDocument();
  SCOPED_TRACE(qPrintable(QFontInfo(child->font()).family()));
  expectWhole(*child);
}

TEST_F(FormFonts, EveryCaptionOfTheHeadersAndFootersDialogIsWhole) {
  TFrmHeaders dialog;
  dialog.show();
  QApplication::processEvents();
  SCOPED_TRACE(qPrintable(QFontInfo(dialog.font()).family()));
  expectWhole(dialog);
  for (TRadioGroup* group : {dialog.RgHeadAlign, dialog.RgFootAlign})
    for (int i = 0; i < group->Count(); ++i) EXPECT_TRUE(group->Item(i)->isVisible());
}

TEST_F(FormFonts, TheAboutBoxsCreditLineIsWhole) {
  TFrmAbout about;
  about.show();
  QApplication::processEvents();
  const int inside = about.Panel1->width() - 4 * TBevelPanel::kBevelWidth;
  EXPECT_GE(inside, QFontMetrics(about.Panel1->font()).horizontalAdvance(about.Panel1->Caption()))
      << qPrintable(QFontInfo(about.Panel1->font()).family());
}

struct DesignPlace {
  QWidget* control;
  int left;
  int width;  // the design's; 0 for a label sized to its text
};

// Along a row, each control stands at its design place as long as the ones before it fit in
// theirs; a check box that fits keeps its design width.
void expectDesignRow(std::initializer_list<DesignPlace> row, int nextGap = 0) {
  bool fits = true;
  const DesignPlace* before = nullptr;
  for (const DesignPlace& place : row) {
    if (before && before->width == 0)
      fits = fits && before->control->sizeHint().width() + nextGap <= place.left - before->left;
    if (fits) {
      EXPECT_EQ(place.control->x(), place.left) << qPrintable(describe(place.control));
    }
    if (place.width > 0 && place.control->sizeHint().width() > place.width) fits = false;
    if (fits && place.width > 0) {
      EXPECT_EQ(place.control->width(), place.width) << qPrintable(describe(place.control));
    }
    before = &place;
  }
}

TEST_F(FormFonts, TheDocumentWindowKeepsTheDesignPlacesWhereTheTextsFit) {
  TFrmChild* c = openDocument();
  expectDesignRow({{c->CbHeadPage, 4, 97}, {c->CbHeadTotal, 116, 97}, {c->CbPrintHeader, 216, 97}});
  expectDesignRow({{c->CbFootPage, 4, 97}, {c->CbFootTotal, 116, 97}, {c->CbPrintFooter, 216, 97}});
  expectDesignRow({{c->Label1, 4, 0}, {c->LabHeader, 51, 0}}, 6);
  expectDesignRow({{c->Label3, 4, 0}, {c->LabFooter, 51, 0}}, 6);
  // The top panel's check boxes above its header line, the bottom panel's below its footer.
  EXPECT_LT(c->CbHeadPage->geometry().bottom(), c->Label1->y());
  EXPECT_LT(c->Label3->geometry().bottom(), c->CbFootPage->y());
  EXPECT_GE(c->Panel1->height(), 41);
  EXPECT_GE(c->Panel2->height(), 41);
}

TEST_F(FormFonts, TheDialogKeepsTheDesignPlacesWhereTheTextsFit) {
  TFrmHeaders dialog;
  dialog.show();
  QApplication::processEvents();
  bool fits = true;
  for (TCheckBox* box : {dialog.CbPrintHeaders, dialog.CbHeadPage, dialog.CbHeadTotal})
    fits = fits && box->sizeHint().width() <= 164 - 10;
  fits = fits && dialog.RgHeadAlign->sizeHint().width() <= 240;
  if (formFace() == QLatin1String("Liberation Sans Narrow")) {
    EXPECT_TRUE(fits) << "a narrow face fits";
  }
  if (!fits) return;
  EXPECT_NEAR(dialog.width(), 406, 1) << "the style's group frame may take a pixel more";
  EXPECT_EQ(dialog.RgHeadAlign->x(), 164);
  EXPECT_EQ(dialog.RgHeadAlign->width(), 240);
  EXPECT_EQ(dialog.CbHeadPage->x(), 10);
}

}  // namespace
