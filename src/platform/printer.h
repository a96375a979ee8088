#pragma once
// The printer as the printing component sees it: a job with a title, one canvas font, text
// measured and drawn in device pixels, and pages. TQtPrinter is the real one, on one shared
// QPrinter; tests draw on a TRecordingPrinter instead.
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QFont>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QRadioButton>
#include <QString>
#include <functional>
#include <memory>

#include "font.h"

class FileReplacement;

class TPrinter {
 public:
  virtual ~TPrinter() = default;

  // The job's document name: the first 31 characters of title.
  virtual void SetTitle(const QString& title) = 0;
  // Face, style, colour and size in points of font; heading, body and footing use this one.
  virtual void SetCanvasFont(const TFont& font) = 0;
  // Height and width of text in the canvas font, in device pixels; a tab reaches the next stop.
  virtual int TextHeight(const QString& text) = 0;
  virtual int TextWidth(const QString& text) = 0;
  // Draws text with its top-left corner at (x, y) on the current page; empty text draws nothing.
  virtual void TextOut(int x, int y, const QString& text) = 0;
  // The printable area in device pixels.
  virtual int PageHeight() = 0;
  virtual int PageWidth() = 0;
  // BeginDoc starts the job and its first page; NewPage ends the current page and starts the
  // next; EndDoc ends the current page and the job. Each throws when the printer refuses.
  virtual void BeginDoc() = 0;
  virtual void NewPage() = 0;
  virtual void EndDoc() = 0;
  // Ends a job that failed part-way, quietly; a printer that can throws the job away.
  virtual void Abort() {
    try {
      EndDoc();
    } catch (...) {
    }
  }
};

class TQtPrinter : public TPrinter {
 public:
  TQtPrinter();
  ~TQtPrinter() override;

  void SetTitle(const QString& title) override;
  void SetCanvasFont(const TFont& font) override;
  int TextHeight(const QString& text) override;
  int TextWidth(const QString& text) override;
  void TextOut(int x, int y, const QString& text) override;
  int PageHeight() override;
  int PageWidth() override;
  void BeginDoc() override;
  void NewPage() override;
  // A print to a PDF file goes to a temporary file beside it, which takes its place only once it
  // is complete: a failure, a full disk included, leaves the old PDF as it was.
  void EndDoc() override;
  void Abort() override;

  // The Qt printer the dialogs configure: printer or PDF file, paper, orientation, margins.
  QPrinter& Device() { return printer_; }
  bool Printing() const { return painter_.isActive(); }
  // The painter of the job BeginDoc started, for pages drawn otherwise than as lines of text.
  QPainter& Canvas() { return painter_; }
  // While a print preview draws its pages, a job goes to the preview and writes no file.
  void SetPreview(bool preview) { preview_ = preview; }

 private:
  QString target() const;
  void applyCanvas();
  template <typename Draw>
  int tabbed(const QString& text, Draw draw) const;

  QPrinter printer_{QPrinter::HighResolution};
  QPainter painter_;
  // The PDF file being replaced, while a job prints to its temporary file.
  std::unique_ptr<FileReplacement> pdf_;
  QString pdfTarget_;
  bool preview_ = false;
  QFont font_;
  QFontMetrics metrics_{font_};
  QColor colour_;
  int tabStop_ = 1;  // device pixels between tab stops
};

// The one printer of the program, created on first use; the print dialog and the printer
// set-up dialog configure it.
TQtPrinter& Printer();

// Ends the job on every path. On the ordinary path End() ends it, and a printer that fails
// there is reported; when an error is already on its way, the job is aborted quietly so that the
// first error is the one the user sees.
class TPrintJob {
 public:
  explicit TPrintJob(TPrinter& printer) : printer_(printer) { printer_.BeginDoc(); }
  ~TPrintJob() {
    if (open_) printer_.Abort();
  }
  TPrintJob(const TPrintJob&) = delete;
  TPrintJob& operator=(const TPrintJob&) = delete;
  void End() {
    open_ = false;
    printer_.EndDoc();
  }

 private:
  TPrinter& printer_;
  bool open_ = true;
};

// The point size the printer takes for a font whose characters are pixelHeight pixels high on
// the screen (96 pixels per inch), rounded as the platform does: 11 pixels is 8 points.
int pointSizeOfPixelHeight(int pixelHeight);

// The print dialog on the shared printer: chooses the printer, or a PDF file; offers no page
// range, selection or current page, so the whole text is always printed.
class TPrintDialog {
 public:
  // The PDF file proposed when the print goes to a file; once a PDF was printed, the same name
  // in that PDF's folder. Qt's own proposal is print.pdf in the home folder.
  QString PdfFileName;
  bool Execute();

 private:
  QString lastPdfFolder_;
};

// Qt's print preview of the shared printer, titled with `title` (the document's name): `paint`
// prints the pages (a job on Printer(), as the print itself runs it) whenever the preview needs
// them, into the preview. The preview's own
// Print button closes it and makes Execute answer true, so that the caller prints as its print
// command does, through the print dialog and the PDF's safe replacement. An error of `paint`
// closes the preview and is thrown once it has closed.
class TPrintPreviewDialog {
 public:
  bool Execute(const QString& title, const std::function<void()>& paint);
};

// The page set-up of a print: paper, orientation and margins in millimetres. Qt's own page set-up
// dialog works on the system's printers alone, and refuses the PDF printer with a note on
// standard error; this one serves every printer.
class PageSetupDialog : public QDialog {
  Q_OBJECT
 public:
  explicit PageSetupDialog(const QPageLayout& layout, QWidget* parent = nullptr);
  QPageLayout pageLayout() const;
  QComboBox* paper;
  QRadioButton* portrait;
  QRadioButton* landscape;
  QDoubleSpinBox* left;
  QDoubleSpinBox* top;
  QDoubleSpinBox* right;
  QDoubleSpinBox* bottom;
};

// The page set-up dialog on the shared printer, which takes its choice on OK. The printer itself
// is chosen in the print dialog.
class TPrinterSetupDialog {
 public:
  bool Execute();
};
