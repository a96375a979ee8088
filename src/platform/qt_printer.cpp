#include <QCoreApplication>
#include <cmath>
#include <stdexcept>

#include "printer.h"
#include "qtfont.h"

namespace {

// A failure that Qt reports only by a return value becomes an error the user sees, naming the
// printer or the file: a print must never look like a success that produced nothing.
const QString kNoValidPrinter = QStringLiteral("Printer selected is not valid");
const QString kCannotBegin = QStringLiteral("Cannot print to %1");
const QString kCannotNewPage = QStringLiteral("Cannot start a new page on %1");
const QString kCannotEnd = QStringLiteral("Cannot finish printing to %1");
const QString kPrinterTarget = QStringLiteral("the printer %1");
const QString kPdfTarget = QStringLiteral("the PDF file %1");

[[noreturn]] void fail(const QString& message) {
  throw std::runtime_error(message.toUtf8().toStdString());
}

constexpr int kTitleLength = 31;

}  // namespace

int pointSizeOfPixelHeight(int pixelHeight) {
  return std::max(1, int(std::lround(pixelHeight * 72.0 / 96.0)));
}

TQtPrinter::TQtPrinter() { SetCanvasFont(TFont{}); }

TQtPrinter::~TQtPrinter() {
  if (painter_.isActive()) painter_.end();
}

QString TQtPrinter::target() const {
  if (printer_.outputFormat() == QPrinter::PdfFormat)
    return kPdfTarget.arg(printer_.outputFileName());
  return kPrinterTarget.arg(printer_.printerName());
}

void TQtPrinter::SetTitle(const QString& title) { printer_.setDocName(title.left(kTitleLength)); }

// The size goes in points, never in pixels: a pixel size would be taken as the printer's own
// device pixels, a few hundredths of an inch at printer resolution.
void TQtPrinter::SetCanvasFont(const TFont& font) {
  QFont face = toQFont(font);
  face.setPointSize(pointSizeOfPixelHeight(face.pixelSize()));
  font_ = QFont(face, &printer_);
  metrics_ = QFontMetrics(font_, &printer_);
  colour_ = toQColor(font.Color);
  if (painter_.isActive()) {
    painter_.setFont(font_);
    painter_.setPen(colour_);
  }
}

int TQtPrinter::TextHeight(const QString&) { return metrics_.height(); }

int TQtPrinter::TextWidth(const QString& text) { return metrics_.horizontalAdvance(text); }

// Qt draws on the baseline; the canvas places the top-left corner.
void TQtPrinter::TextOut(int x, int y, const QString& text) {
  if (text.isEmpty()) return;
  painter_.drawText(QPoint(x, y + metrics_.ascent()), text);
}

int TQtPrinter::PageHeight() { return printer_.height(); }

int TQtPrinter::PageWidth() { return printer_.width(); }

void TQtPrinter::BeginDoc() {
  if (printer_.outputFormat() == QPrinter::PdfFormat && printer_.outputFileName().isEmpty())
    fail(kNoValidPrinter);
  if (!painter_.begin(&printer_)) fail(kCannotBegin.arg(target()));
  painter_.setFont(font_);
  painter_.setPen(colour_);
}

void TQtPrinter::NewPage() {
  if (!printer_.newPage()) fail(kCannotNewPage.arg(target()));
}

void TQtPrinter::EndDoc() {
  if (!painter_.isActive()) return;
  const bool ended = painter_.end();
  if (!ended || printer_.printerState() == QPrinter::Error) fail(kCannotEnd.arg(target()));
}
