#include "headers.h"

#include <QResizeEvent>
#include <QStyle>

#include "composition.h"
#include "memoprint.h"
#include "modal.h"
#include "qtfont.h"

TFrmHeaders* FrmHeaders = nullptr;

namespace {

const QString kCaption = QStringLiteral("Header & Footer defaults");
const QString kHeadersGroup = QStringLiteral(" Headers ");
const QString kFootersGroup = QStringLiteral(" Footers ");
const QString kAlwaysPrintHeaders = QStringLiteral("Always print headers");
const QString kAlwaysPrintFooters = QStringLiteral("Always print footers");
const QString kPrintPageNumbers = QStringLiteral("Print page numbers");
const QString kPrintTotalPages = QStringLiteral("Print total pages");
const QString kAlignmentGroup = QStringLiteral(" Alignment ");
const QString kOk = QStringLiteral("OK");
const QString kCancel = QStringLiteral("Cancel");

constexpr QPoint kDesignPosition{210, 107};
constexpr QSize kClientSize{406, 300};
constexpr int kGroupHeight = 126;
constexpr int kPanelHeight = 41;
constexpr int kDesignChoice = 3;

TCheckBox* checkBox(const QString& caption, QWidget* group, int top, TColor colour) {
  auto* box = new TCheckBox(caption, group);
  box->setGeometry(10, top, 239, 17);
  SetTextColor(box, colour);
  return box;
}

TRadioGroup* alignmentGroup(QWidget* group) {
  auto* radio = new TRadioGroup(kAlignmentGroup, kAlignmentChoices, group);
  radio->setGeometry(164, 15, 240, 109);
  SetTextColor(radio, clBlack);
  radio->SetItemIndex(kDesignChoice);
  return radio;
}

QPushButton* button(const QString& caption, QStyle::StandardPixmap picture, QWidget* panel,
                    int left) {
  auto* b = new QPushButton(panel->style()->standardIcon(picture), caption, panel);
  b->setGeometry(left, 8, 75, 25);
  return b;
}

}  // namespace

TFrmHeaders::TFrmHeaders(QWidget* parent) : QDialog(parent) {
  setWindowTitle(kCaption);
  setFont(toQFont(TFont{}));
  QPalette p = palette();
  p.setColor(QPalette::Window, toQColor(clBtnFace));
  setPalette(p);

  // The group boxes' captions are blue; the controls inside them name their own colours.
  Headers = new QGroupBox(kHeadersGroup, this);
  SetTextColor(Headers, clBlue);
  CbPrintHeaders = checkBox(kAlwaysPrintHeaders, Headers, 20, clWindowText);
  CbHeadPage = checkBox(kPrintPageNumbers, Headers, 40, clWindowText);
  CbHeadTotal = checkBox(kPrintTotalPages, Headers, 60, clWindowText);
  RgHeadAlign = alignmentGroup(Headers);  // made in tab order, after its group's boxes
  Footers = new QGroupBox(kFootersGroup, this);
  SetTextColor(Footers, clBlue);
  CbPrintFooters = checkBox(kAlwaysPrintFooters, Footers, 20, clBlack);
  CbFootPage = checkBox(kPrintPageNumbers, Footers, 40, clBlack);
  CbFootTotal = checkBox(kPrintTotalPages, Footers, 60, clBlack);
  RgFootAlign = alignmentGroup(Footers);

  Panel1 = new TPanel(this);
  BitBtn1 = button(kOk, QStyle::SP_DialogOkButton, Panel1, 126);
  BitBtn1->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  BitBtn2 = button(kCancel, QStyle::SP_DialogCancelButton, Panel1, 206);
  BitBtn2->setAutoDefault(false);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

  resize(kClientSize);
  move(kDesignPosition);
  placeEdgeControls();
}

void TFrmHeaders::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  placeEdgeControls();
}

void TFrmHeaders::placeEdgeControls() {
  const int width = this->width();
  const int height = this->height();
  Headers->setGeometry(0, 0, width, kGroupHeight);
  Panel1->setGeometry(0, height - kPanelHeight, width, kPanelHeight);
  Footers->setGeometry(0, height - kPanelHeight - kGroupHeight, width, kGroupHeight);
}

bool TFrmHeaders::Execute() { return modal::exec(*this) == QDialog::Accepted; }

bool ExchangeHeaderDefaults(TFrmHeaders& dialog, THeaderDefaults& defaults, TMemoPrint& print) {
  dialog.CbPrintHeaders->SetChecked(defaults.AlwaysPrintHeaders);
  dialog.CbHeadPage->SetChecked(defaults.HeaderPageNumbers);
  dialog.CbHeadTotal->SetChecked(defaults.HeaderTotalPages);
  dialog.RgHeadAlign->SetItemIndex(defaults.HeaderAlignment);
  dialog.CbPrintFooters->SetChecked(defaults.AlwaysPrintFooters);
  dialog.CbFootPage->SetChecked(defaults.FooterPageNumbers);
  dialog.CbFootTotal->SetChecked(defaults.FooterTotalPages);
  dialog.RgFootAlign->SetItemIndex(defaults.FooterAlignment);
  if (!dialog.Execute()) return false;
  defaults.AlwaysPrintHeaders = dialog.CbPrintHeaders->Checked();
  defaults.HeaderPageNumbers = dialog.CbHeadPage->Checked();
  defaults.HeaderTotalPages = dialog.CbHeadTotal->Checked();
  defaults.HeaderAlignment = dialog.RgHeadAlign->ItemIndex();
  defaults.AlwaysPrintFooters = dialog.CbPrintFooters->Checked();
  defaults.FooterPageNumbers = dialog.CbFootPage->Checked();
  defaults.FooterTotalPages = dialog.CbFootTotal->Checked();
  defaults.FooterAlignment = dialog.RgFootAlign->ItemIndex();
  MapAlignmentChoices(print, defaults.HeaderAlignment, defaults.FooterAlignment);
  return true;
}
