#pragma once
// TFrmHeaders, the header and footer defaults dialog: whether new document windows start with
// their heading and footing printed, with page numbers and totals, and the alignment choices.
// The dialog only shows and collects; the exchange with the defaults is ExchangeHeaderDefaults.
#include <QDialog>
#include <QGroupBox>
#include <QPushButton>

#include "controls.h"
#include "header_defaults.h"
#include "radiogroup.h"

class TMemoPrint;

class TFrmHeaders : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmHeaders(QWidget* parent = nullptr);

  QGroupBox* Headers;
  TCheckBox* CbPrintHeaders;
  TCheckBox* CbHeadPage;
  TCheckBox* CbHeadTotal;
  QGroupBox* Footers;
  TCheckBox* CbPrintFooters;
  TCheckBox* CbFootPage;
  TCheckBox* CbFootTotal;
  TRadioGroup* RgHeadAlign;
  TRadioGroup* RgFootAlign;
  TPanel* Panel1;
  QPushButton* BitBtn1;
  QPushButton* BitBtn2;

  // Shows the dialog modally; true when it was closed with OK.
  bool Execute();
};

extern TFrmHeaders* FrmHeaders;

// Fills the dialog from the defaults and shows it. On OK only, reads the controls back into
// the defaults and maps the two alignment choices onto the print component. True on OK.
bool ExchangeHeaderDefaults(TFrmHeaders& dialog, THeaderDefaults& defaults, TMemoPrint& print);
