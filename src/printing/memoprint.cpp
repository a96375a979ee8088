#include "memoprint.h"

#include <stdexcept>

#include "utf8.h"
#include "cursor.h"
#include "printed_lines.h"

namespace {

const char* const kPageTooSmall = "Page too small for the heading, the footing and one line of text";
const QString kLineHeightSample = QStringLiteral("X");

}  // namespace

TMemoPrint::TMemoPrint(QObject* owner) : QObject(owner) {}

// No events are dispatched while the job runs: no other command can start a second print or
// close the view in the middle of one.
void TMemoPrint::Execute() {
  if (!MemoName) return;  // no view, nothing to print
  if (PrintDialog && ExecutePrintDialog && !PrintDialog->Execute()) return;
  Print();
}

void TMemoPrint::Print() {
  // A dialog ran an event loop of its own: the view may have gone meanwhile.
  memo_ = MemoName.data();
  if (!memo_) return;
  TMemo* memo = memo_;
  TCursorGuard hourglass;
  printer_ = device_ ? device_ : &Printer();
  TPrinter& printer = *printer_;
  printer.SetTitle(Title);
  printer.SetCanvasFont(memo->Font());

  LineHeight = printer.TextHeight(kLineHeightSample);
  const int slotCount = LineHeight > 0 ? printer.PageHeight() / LineHeight : 0;
  BodyLines = slotCount;
  FirstBodyLine = 0;
  FooterLine = slotCount - 1;
  if (PrintHeader) {
    FirstBodyLine = LinesAfterHeader + 1;
    BodyLines -= FirstBodyLine;
  }
  if (PrintFooter) BodyLines -= LinesBeforeFooter + 1;
  if (BodyLines <= 0) throw std::runtime_error(kPageTooSmall);

  // The view's lines as the page takes them: lines drawn from x = 1 must end within the page.
  TMemoLines& viewLines = memo->Lines();
  printed_.emplace(
      viewLines.Count(), [&viewLines](int i) { return fromUtf8(viewLines[i]); },
      [&printer](const QString& text) { return printer.TextWidth(text); },
      printer.PageWidth() - 1);

  const int lines = printed_->Count();
  FullPages = lines / BodyLines;
  RemainingLines = lines - FullPages * BodyLines;
  BodyTop = FirstBodyLine * LineHeight;
  // Only pages that carry text are announced and counted; a last page that the lines fill
  // exactly is not followed by a blank sheet.
  const int totalPages = FullPages + (RemainingLines != 0 ? 1 : 0);

  TPrintJob job(printer);
  for (int page = 0; page < totalPages; ++page) {
    if (page > 0) printer.NewPage();
    if (OnNewPage) OnNewPage(this, page + 1, totalPages);
    PrintHeading(page);
    PrintPage(page);
    PrintFooting(page, FooterLine * LineHeight);
  }
  job.End();
}

int TMemoPrint::alignedX(TAlignment alignment, const QString& text) const {
  switch (alignment) {
    case TAlignment::Right: return printer_->PageWidth() - printer_->TextWidth(text) - 1;
    case TAlignment::Center: return (printer_->PageWidth() - printer_->TextWidth(text)) / 2;
    case TAlignment::Left: break;
  }
  return 1;
}

// Page numbers 2, 4, ... have odd page indexes.
void TMemoPrint::PrintHeading(int pageIndex) {
  if (!PrintHeader) return;
  const TAlignment alignment = pageIndex % 2 != 0 ? EvenHeaderAlignment : OddHeaderAlignment;
  printer_->TextOut(alignedX(alignment, HeaderText), 0, HeaderText);
}

void TMemoPrint::PrintPage(int pageIndex) {
  if (!printed_) return;
  for (int j = 0; j < BodyLines; ++j)
    printer_->TextOut(1, BodyTop + j * LineHeight, (*printed_)[pageIndex * BodyLines + j]);
}

// One pixel above the footing slot's top.
void TMemoPrint::PrintFooting(int pageIndex, int footerTop) {
  if (!PrintFooter) return;
  const TAlignment alignment = pageIndex % 2 != 0 ? EvenFooterAlignment : OddFooterAlignment;
  printer_->TextOut(alignedX(alignment, FooterText), footerTop - 1, FooterText);
}
