#include "printer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPageSetupDialog>
#include <QPrintDialog>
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

bool TPrinterSetupDialog::Execute() {
  QPageSetupDialog dialog(&Printer().Device());
  return modal::exec(dialog) == QDialog::Accepted;
}
