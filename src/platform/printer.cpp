#include "printer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QAction>
#include <QPageSetupDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QTimer>
#include <exception>
#include <memory>

#include "modal.h"

namespace {
std::unique_ptr<TQtPrinter> shared;
}

// Freed with the application object: a QPrinter outliving the platform plug-ins would crash
// at exit.
TQtPrinter& Printer() {
  if (!shared) {
    shared = std::make_unique<TQtPrinter>();
    qAddPostRoutine([] { shared.reset(); });
  }
  return *shared;
}

// A file is named only while the printer prints to a file: naming one would turn a physical
// printer's job into a PDF. With a physical printer chosen, Qt proposes a PDF from the job's
// name, in the home folder; the last job's name is a full file name, which it would append to
// the home folder, so the document's own name is given instead.
bool TPrintDialog::Execute() {
  QPrinter& printer = Printer().Device();
  printer.setPrintRange(QPrinter::AllPages);
  if (!PdfFileName.isEmpty()) {
    const QFileInfo proposed(PdfFileName);
    if (printer.outputFormat() == QPrinter::PdfFormat)
      printer.setOutputFileName(lastPdfFolder_.isEmpty()
                                    ? proposed.absoluteFilePath()
                                    : QDir(lastPdfFolder_).filePath(proposed.fileName()));
    else
      printer.setDocName(proposed.completeBaseName());
  }
  QPrintDialog dialog(&printer);
  dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize |
                    QAbstractPrintDialog::PrintCollateCopies);
  if (modal::exec(dialog) != QDialog::Accepted) return false;
  if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
    lastPdfFolder_ = QFileInfo(printer.outputFileName()).absolutePath();
  return true;
}

namespace {

// The printer prints into the preview for as long as this lives.
class PreviewMode {
 public:
  PreviewMode() { Printer().SetPreview(true); }
  ~PreviewMode() { Printer().SetPreview(false); }
  PreviewMode(const PreviewMode&) = delete;
  PreviewMode& operator=(const PreviewMode&) = delete;
};

}  // namespace

bool TPrintPreviewDialog::Execute(const QString& title, const std::function<void()>& paint) {
  // Qt titles the preview with the printer's job name as it is when the dialog is made: the last
  // print's, until the pages are painted.
  Printer().SetTitle(title);
  QPrintPreviewDialog dialog(&Printer().Device());
  dialog.setWindowTitle(QCoreApplication::translate("QPrintPreviewDialog", "Print Preview") + QStringLiteral(": ") +
                        QDir::toNativeSeparators(title));
  std::exception_ptr failure;
  QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&](QPrinter*) {
    if (failure) return;
    try {
      PreviewMode preview;
      paint();
    } catch (...) {
      failure = std::current_exception();
      QTimer::singleShot(0, &dialog, &QDialog::reject);
    }
  });
  // Qt's Print button would print with a dialog of its own, past the program's: it closes the
  // preview instead, and the caller's print command runs.
  bool print = false;
  const QString printCaption = QCoreApplication::translate("QPrintPreviewDialog", "Print");
  for (QAction* action : dialog.findChildren<QAction*>()) {
    if (action->text() != printCaption) continue;
    QObject::disconnect(action, nullptr, &dialog, nullptr);
    QObject::connect(action, &QAction::triggered, &dialog, [&] {
      print = true;
      dialog.accept();
    });
  }
  modal::exec(dialog);
  if (failure) std::rethrow_exception(failure);
  return print;
}

bool TPrinterSetupDialog::Execute() {
  QPageSetupDialog dialog(&Printer().Device());
  return modal::exec(dialog) == QDialog::Accepted;
}
