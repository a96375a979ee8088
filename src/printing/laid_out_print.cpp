/*
 * Lays out a document and paints it on the shared printer page by page. The paper decides the
 * frame, the frame the fonts, and the fonts' measurements feed the layouter, so these are built in
 * that order. TLaidOutPrinterSetup saves the printer's state when built and puts it back when
 * destroyed, so it must outlive the print.
 */
#include "laid_out_print.h"

#include <QPageLayout>
#include <QPageSize>

#include "cursor.h"
#include "laid_out_pages.h"
#include "page_painting.h"
#include "printer.h"

TLaidOutPrinterSetup::TLaidOutPrinterSetup() {
  QPrinter& device = Printer().Device();
  fullPage_ = device.fullPage();
  orientation_ = int(device.pageLayout().orientation());
  pageSize_ = device.pageLayout().pageSize();
  device.setPageOrientation(QPageLayout::Portrait);
  device.setFullPage(true);
}

TLaidOutPrinterSetup::~TLaidOutPrinterSetup() {
  QPrinter& device = Printer().Device();
  device.setFullPage(fullPage_);
  // The constructor leaves the paper alone, but PrintLaidOut may set Letter or A4 in the meantime.
  device.setPageSize(pageSize_);
  device.setPageOrientation(QPageLayout::Orientation(orientation_));
}

Paper LaidOutPaper() {
  return Printer().Device().pageLayout().pageSize().id() == QPageSize::Letter ? Paper::Letter : Paper::A4;
}

void PrintLaidOut(const QuillDocument& document, const QString& title) {
  TCursorGuard hourglass;
  TQtPrinter& printer = Printer();
  printer.SetTitle(title);
  const bool letter = LaidOutPaper() == Paper::Letter;
  // Also after a change in the preview's own page set-up: Quill's pages stand upright.
  printer.Device().setPageSize(QPageSize(letter ? QPageSize::Letter : QPageSize::A4));
  printer.Device().setPageOrientation(QPageLayout::Portrait);
  const PageFrame frame(letter ? Paper::Letter : Paper::A4, document);
  const PageFonts fonts(frame, Face{});
  PageLayouter pages(document, frame, fonts.measure());
  TPrintJob job(printer);
  bool first = true;
  for (LaidOutPage page; pages.nextPage(page); first = false) {
    // Started only once a further page is known to exist, so no blank sheet follows the last.
    if (!first) printer.NewPage();
    paintPage(printer.Canvas(), page, frame, fonts);
  }
  job.End();
}
