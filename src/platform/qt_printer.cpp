#include <QCoreApplication>
#include <QFile>
#include <cmath>
#include <stdexcept>

#include "file_replacement.h"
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
// The end of a PDF file: "startxref", the offset of the cross-reference table, "%%EOF".
constexpr qint64 kPdfTrailerBytes = 1024;
// Qt's PDF printer starts a few millimetres from the paper's edge, where the heading would run
// into the edge. A run starts from these; a change in Print setup holds for the rest of it.
constexpr qreal kMarginMillimetres = 15;

std::filesystem::path pathOf(const QString& name) {
#ifdef _WIN32
  return std::filesystem::path(name.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(name).toStdString());
#endif
}

QString nameOf(const std::filesystem::path& path) {
#ifdef _WIN32
  return QString::fromStdWString(path.wstring());
#else
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

// Qt's PDF writer reports no failed write, so the file itself must show that it is whole: it
// ends in "%%EOF", and the offset after "startxref" leads to the cross-reference table within it.
bool isCompletePdf(const QString& name) {
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 size = file.size();
  if (size < 16 || !file.seek(std::max<qint64>(0, size - kPdfTrailerBytes))) return false;
  const QByteArray tail = file.readAll();
  const qsizetype startxref = tail.lastIndexOf("startxref");
  if (!tail.trimmed().endsWith("%%EOF") || startxref < 0) return false;
  bool number = false;
  const qint64 offset = tail.mid(startxref + 9, tail.indexOf("%%EOF", startxref) - startxref - 9).trimmed().toLongLong(&number);
  if (!number || offset <= 0 || offset >= size || !file.seek(offset)) return false;
  return file.read(4) == "xref";
}

}  // namespace

int pointSizeOfPixelHeight(int pixelHeight) {
  return std::max(1, int(std::lround(pixelHeight * 72.0 / 96.0)));
}

// On a physical printer Qt keeps the margins within what the printer can reach.
TQtPrinter::TQtPrinter() {
  printer_.setPageMargins(QMarginsF(kMarginMillimetres, kMarginMillimetres, kMarginMillimetres,
                                    kMarginMillimetres),
                          QPageLayout::Millimeter);
  SetCanvasFont(TFont{});
}

TQtPrinter::~TQtPrinter() {
  if (painter_.isActive()) painter_.end();
}

QString TQtPrinter::target() const {
  if (printer_.outputFormat() == QPrinter::PdfFormat)
    return kPdfTarget.arg(pdf_ ? pdfTarget_ : printer_.outputFileName());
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
  tabStop_ = std::max(1, kTabStopColumns * metrics_.averageCharWidth());
  if (painter_.isActive()) applyCanvas();
}

// A QPrinter used for a second job keeps its engine's pen and font from the first, and a
// painter given what it believes it already has (its default black) passes nothing on: the
// second job would print in the first one's colour. So every page gets both anew, by way of
// a pen and a font that differ from them.
void TQtPrinter::applyCanvas() {
  painter_.setPen(colour_ == Qt::white ? Qt::black : Qt::white);
  painter_.setPen(colour_);
  QFont other = font_;
  other.setPointSize(font_.pointSize() + 1);
  painter_.setFont(other);
  painter_.setFont(font_);
}

// Calls draw(piece, offset) for each piece of text between tabs, offset from the text's left
// edge, a tab moving on to the next stop; the whole width is returned.
template <typename Draw>
int TQtPrinter::tabbed(const QString& text, Draw draw) const {
  int offset = 0;
  qsizetype from = 0;
  for (;;) {
    const qsizetype tab = text.indexOf(QLatin1Char('\t'), from);
    const QString piece = text.mid(from, tab < 0 ? -1 : tab - from);
    if (!piece.isEmpty()) {
      draw(piece, offset);
      offset += metrics_.horizontalAdvance(piece);
    }
    if (tab < 0) return offset;
    offset = (offset / tabStop_ + 1) * tabStop_;
    from = tab + 1;
  }
}

int TQtPrinter::TextHeight(const QString&) { return metrics_.height(); }

int TQtPrinter::TextWidth(const QString& text) {
  return tabbed(text, [](const QString&, int) {});
}

// Qt draws on the baseline; the canvas places the top-left corner.
void TQtPrinter::TextOut(int x, int y, const QString& text) {
  if (text.isEmpty()) return;
  const int baseline = y + metrics_.ascent();
  tabbed(text, [&](const QString& piece, int offset) {
    painter_.drawText(QPoint(x + offset, baseline), piece);
  });
}

int TQtPrinter::PageHeight() { return printer_.height(); }

int TQtPrinter::PageWidth() { return printer_.width(); }

void TQtPrinter::BeginDoc() {
  if (!preview_ && printer_.outputFormat() == QPrinter::PdfFormat) {
    if (printer_.outputFileName().isEmpty()) fail(kNoValidPrinter);
    pdfTarget_ = printer_.outputFileName();
    pdf_ = std::make_unique<FileReplacement>(pathOf(pdfTarget_), FileReplacement::Temporary::Named);
    if (pdf_->error() != FileReplacementError::None) {
      const QString message = kCannotBegin.arg(target());
      pdf_.reset();
      fail(message);
    }
    printer_.setOutputFileName(nameOf(pdf_->writePath()));
  }
  if (!painter_.begin(&printer_)) {
    const QString message = kCannotBegin.arg(target());
    Abort();
    fail(message);
  }
  applyCanvas();
}

void TQtPrinter::NewPage() {
  if (!printer_.newPage()) fail(kCannotNewPage.arg(target()));
  applyCanvas();
}

void TQtPrinter::EndDoc() {
  const bool ended = !painter_.isActive() || painter_.end();
  bool complete = ended && printer_.printerState() != QPrinter::Error;
  const QString message = kCannotEnd.arg(target());
  if (pdf_) {
    complete = complete && isCompletePdf(nameOf(pdf_->writePath())) && pdf_->commit();
    printer_.setOutputFileName(pdfTarget_);
    pdf_.reset();  // without a commit, removes the temporary file
  }
  if (!complete) fail(message);
}

void TQtPrinter::Abort() {
  if (painter_.isActive()) painter_.end();
  if (!pdf_) return;
  printer_.setOutputFileName(pdfTarget_);
  pdf_.reset();
}
