#pragma once
// TMemoPrint prints the lines of a text view as one print job: pages of a fixed number of body
// lines, with an optional one-line heading at the top and footing at the bottom of each page,
// each aligned left, right or centred, with separate choices for odd and even pages. Before
// each page it raises OnNewPage, so that its owner can set that page's heading and footing.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

#include "alignment.h"
#include "memo.h"
#include "printed_lines.h"
#include "printer.h"

class TMemoPrint : public QObject {
  Q_OBJECT
 public:
  explicit TMemoPrint(QObject* owner = nullptr);

  using TNewPageEvent = std::function<void(TMemoPrint* Sender, int PageNumber, int TotalPages)>;

  // The published properties, with their defaults.
  QPointer<TMemo> MemoName;  // the view printed; reads as null once that view is gone
  TPrintDialog* PrintDialog = nullptr;
  bool PrintHeader = false;
  bool PrintFooter = false;
  bool ExecutePrintDialog = false;
  QString HeaderText;
  QString FooterText;
  QString Title;
  int LinesAfterHeader = 1;
  int LinesBeforeFooter = 1;
  TAlignment EvenHeaderAlignment = TAlignment::Left;
  TAlignment OddHeaderAlignment = TAlignment::Right;
  TAlignment EvenFooterAlignment = TAlignment::Left;
  TAlignment OddFooterAlignment = TAlignment::Right;
  TNewPageEvent OnNewPage;

  // The printer drawn on; the shared printer when none is given.
  void SetPrinter(TPrinter* printer) { device_ = printer; }

  // Shows the print dialog when asked to, then prints every line of MemoName. Errors of the
  // printer pass to the caller, after the job has been ended and the cursor restored.
  void Execute();
  // Prints every line of MemoName without a dialog, on the printer as it stands (or into a
  // print preview).
  void Print();

  // The three steps of one page; pageIndex counts from 0, footerTop is the footing slot's top.
  void PrintHeading(int pageIndex);
  void PrintPage(int pageIndex);
  void PrintFooting(int pageIndex, int footerTop);

 private:
  int alignedX(TAlignment alignment, const QString& text) const;

  TPrinter* device_ = nullptr;
  // The working state of one run.
  TPrinter* printer_ = nullptr;
  TMemo* memo_ = nullptr;
  std::optional<TPrintedLines> printed_;  // the view's lines, broken to the page's width
  int LineHeight = 0;
  int BodyLines = 0;
  int FirstBodyLine = 0;
  int FooterLine = 0;
  int FullPages = 0;
  int RemainingLines = 0;
  int BodyTop = 0;
};
