#include "printer.h"

#include <QCoreApplication>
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

bool TPrintDialog::Execute() {
  QPrinter& printer = Printer().Device();
  printer.setPrintRange(QPrinter::AllPages);
  QPrintDialog dialog(&printer);
  dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize |
                    QAbstractPrintDialog::PrintCollateCopies);
  return modal::exec(dialog) == QDialog::Accepted;
}

bool TPrinterSetupDialog::Execute() {
  QPageSetupDialog dialog(&Printer().Device());
  return modal::exec(dialog) == QDialog::Accepted;
}
