#include "headers.h"

#include <QBoxLayout>
#include <QStyle>
#include <algorithm>
#include <array>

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
// The design's places inside a group: the check boxes from 10, 20, one every 20 pixels, 239 x 17
// (reaching under the alignment group, which lies on top of them); the alignment group at 164,
// 15, 240 x 109, two pixels from the group's right edge.
constexpr int kBoxLeft = 10;
constexpr int kBoxTop = 20;
constexpr int kBoxPitch = 20;
constexpr QSize kBoxSize{239, 17};
constexpr int kAlignmentLeft = 164;
constexpr int kAlignmentTop = 15;
constexpr QSize kAlignmentSize{240, 109};
constexpr int kAlignmentRightGap = 2;
// The buttons: 75 x 25, 8 pixels from the panel's top, 5 pixels apart, centred.
constexpr QSize kButtonSize{75, 25};
constexpr int kButtonTop = 8;
constexpr int kButtonGap = 5;

TCheckBox* checkBox(const QString& caption, QWidget* group, TColor colour) {
  auto* box = new TCheckBox(caption, group);
  SetTextColor(box, colour);
  return box;
}

TRadioGroup* alignmentGroup(QWidget* group) {
  auto* radio = new TRadioGroup(kAlignmentGroup, kAlignmentChoices, group);
  SetDesignSize(*radio, kAlignmentSize);
  radio->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  SetTextColor(radio, clBlack);
  radio->SetItemIndex(kDesignChoice);
  return radio;
}

QPushButton* button(const QString& caption, QStyle::StandardPixmap picture, QWidget* panel) {
  auto* b = new QPushButton(panel->style()->standardIcon(picture), caption, panel);
  SetDesignSize(*b, kButtonSize);
  return b;
}

// One group: its three check boxes in a column on the left, the alignment group on the right.
// The column is as wide as the design leaves it beside the alignment group, or as its longest
// caption needs; each control grows to its text, and the group with them.
void placeGroup(QGroupBox* group, const std::array<TCheckBox*, 3>& boxes, TRadioGroup* alignment) {
  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  column->setContentsMargins(0, kBoxTop - kAlignmentTop, 0, 0);
  for (TCheckBox* box : boxes) {
    SetDesignSize(*box, {kAlignmentLeft - kBoxLeft, kBoxSize.height()});
    column->addWidget(box);
    column->addSpacing(std::max(0, kBoxPitch - box->minimumHeight()));
  }
  column->addStretch(1);
  auto* layout = new QHBoxLayout(group);
  // The group's own frame and title already keep its contents from the edges.
  const QMargins inside = group->contentsMargins();
  layout->setContentsMargins(std::max(0, kBoxLeft - inside.left()),
                             std::max(0, kAlignmentTop - inside.top()),
                             std::max(0, kAlignmentRightGap - inside.right()), 0);
  layout->setSpacing(0);
  layout->addLayout(column);
  layout->addStretch(1);
  layout->addWidget(alignment, 0, Qt::AlignTop);
  SetDesignSize(*group, {0, kGroupHeight});
  group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The buttons side by side, centred in the panel.
void placeButtons(TPanel* panel, QPushButton* ok, QPushButton* cancel) {
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(0, kButtonTop - panel->frameWidth(), 0, 0);
  layout->setSpacing(kButtonGap);
  layout->addStretch(1);
  layout->addWidget(ok, 0, Qt::AlignTop);
  layout->addWidget(cancel, 0, Qt::AlignTop);
  layout->addStretch(1);
  panel->setMinimumHeight(kPanelHeight);
  panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

}  // namespace

// The dialog keeps the design's places where the texts fit at the font the platform gives
// "MS Sans Serif"; where they do not, the controls grow to their texts and the dialog with
// them. The groups keep to the top and bottom edges, full width, as the dialog is resized.
TFrmHeaders::TFrmHeaders(QWidget* parent) : QDialog(parent) {
  setWindowTitle(kCaption);
  ApplyFormLook(*this);

  // The group boxes' captions are blue; the controls inside them name their own colours.
  Headers = new QGroupBox(kHeadersGroup, this);
  SetTextColor(Headers, clBlue);
  CbPrintHeaders = checkBox(kAlwaysPrintHeaders, Headers, clWindowText);
  CbHeadPage = checkBox(kPrintPageNumbers, Headers, clWindowText);
  CbHeadTotal = checkBox(kPrintTotalPages, Headers, clWindowText);
  RgHeadAlign = alignmentGroup(Headers);  // made in tab order, after its group's boxes
  Footers = new QGroupBox(kFootersGroup, this);
  SetTextColor(Footers, clBlue);
  CbPrintFooters = checkBox(kAlwaysPrintFooters, Footers, clBlack);
  CbFootPage = checkBox(kPrintPageNumbers, Footers, clBlack);
  CbFootTotal = checkBox(kPrintTotalPages, Footers, clBlack);
  RgFootAlign = alignmentGroup(Footers);
  placeGroup(Headers, {CbPrintHeaders, CbHeadPage, CbHeadTotal}, RgHeadAlign);
  placeGroup(Footers, {CbPrintFooters, CbFootPage, CbFootTotal}, RgFootAlign);

  Panel1 = new TPanel(this);
  BitBtn1 = button(kOk, QStyle::SP_DialogOkButton, Panel1);
  BitBtn1->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  BitBtn2 = button(kCancel, QStyle::SP_DialogCancelButton, Panel1);
  BitBtn2->setAutoDefault(false);
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  placeButtons(Panel1, BitBtn1, BitBtn2);

  auto* form = new QVBoxLayout(this);
  form->setContentsMargins(0, 0, 0, 0);
  form->setSpacing(0);
  form->addWidget(Headers);
  form->addStretch(1);
  form->addWidget(Footers);
  form->addWidget(Panel1);
  form->activate();
  resize(kClientSize.expandedTo(minimumSizeHint()));
  move(kDesignPosition);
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
