#include "about.h"

#include <QPainter>
#include <QShowEvent>
#include <qdrawutil.h>

#include "application.h"
#include "captions.h"
#include "color.h"
#include "controls.h"
#include "font.h"
#include "modal.h"
#include "pictures.h"
#include "qtfont.h"

TFrmAbout* FrmAbout = nullptr;

namespace {

const QString kAboutCaption = QStringLiteral("About ");
// The version is the one the batch converter's --version shows.
const QString kCreditLine =
    QStringLiteral(" " PLAINTEX_VERSION " - Quill documents as plain text, by Morvane");
// The caption starts with nine spaces, which keep the centred text clear of the icon.
constexpr int kCaptionIndent = 9;

constexpr int kClientWidth = 470;
constexpr int kClientHeight = 141;
constexpr int kLeft = 211;
constexpr int kTop = 446;
constexpr int kPictureHeight = 100;
constexpr int kPanelTop = 101;  // a one-pixel gap of background under the picture
constexpr int kPanelHeight = 40;
constexpr int kPanelFontHeight = 13;
constexpr int kBlinkInterval = 600;

}  // namespace

TBevelPanel::TBevelPanel(QWidget* parent) : QWidget(parent) {}

void TBevelPanel::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

void TBevelPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect outer = rect();
  const QRect inner = outer.adjusted(kBevelWidth, kBevelWidth, -kBevelWidth, -kBevelWidth);
  qDrawShadePanel(&painter, outer, palette(), false, kBevelWidth);
  qDrawShadePanel(&painter, inner, palette(), true, kBevelWidth);
  painter.setPen(palette().color(QPalette::WindowText));
  const QRect text = inner.adjusted(kBevelWidth, kBevelWidth, -kBevelWidth, -kBevelWidth);
  painter.drawText(text, Qt::AlignCenter | Qt::TextSingleLine, caption_);
}

TFrmAbout::TFrmAbout() {
  FrmAbout = this;
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(kClientWidth, kClientHeight);
  move(kLeft, kTop);
  ApplyFormLook(*this);

  ImgQL = new TImage(this);
  ImgQL->setGeometry(0, 0, kClientWidth, kPictureHeight);
  ImgQL->setPixmap(AboutPicture());

  Panel1 = new TBevelPanel(this);
  Panel1->setGeometry(0, kPanelTop, kClientWidth, kPanelHeight);
  TFont panelFont;
  panelFont.Height = kPanelFontHeight;
  Panel1->setFont(toQFont(panelFont));
  SetTextColor(Panel1, clBlue);
  Panel1->SetCaption(QString(kCaptionIndent, QLatin1Char(' ')) + kProductName + kCreditLine);

  // Image3 is made after Image4, so it lies on top and hides it while visible.
  const int inside = 2 * TBevelPanel::kBevelWidth;
  Image4 = new TImage(Panel1);
  Image4->move(inside, inside);
  Image4->SetPicture(MainIcon());
  Image3 = new TImage(Panel1);
  Image3->move(inside, inside);
  Image3->SetPicture(BlinkIcon());
  connect(Image3, &TImage::doubleClicked, this, guarded([this] { Image3DblClick(); }));

  Timer1 = new QTimer(this);
  Timer1->setInterval(kBlinkInterval);
  // timeout carries a private argument that guarded() would pass on: drop it here.
  connect(Timer1, &QTimer::timeout, this, [this] { runGuarded([this] { Timer1Timer(); }); });
}

TFrmAbout::~TFrmAbout() {
  if (FrmAbout == this) FrmAbout = nullptr;
}

void TFrmAbout::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) runGuarded([this] { FormShow(); });
}

void TFrmAbout::done(int result) {
  runGuarded([this] { FormClose(); });
  QDialog::done(result);
}

void TFrmAbout::ShowModal() { modal::exec(*this); }

void TFrmAbout::FormShow() {
  setWindowTitle(kAboutCaption + Application->Title());
  Image3->setVisible(true);
}

// QTimer::start would restart a running timer and so delay the next change: a second
// double-click must leave the blink as it is.
void TFrmAbout::Image3DblClick() {
  if (!Timer1->isActive()) Timer1->start();
}

void TFrmAbout::Timer1Timer() { Image3->setVisible(Image3->isHidden()); }

void TFrmAbout::FormClose() { Timer1->stop(); }
