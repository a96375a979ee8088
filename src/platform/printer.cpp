#include "printer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QAction>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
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

namespace {

// The papers offered, besides the printer's own when it is another.
constexpr QPageSize::PageSizeId kPapers[] = {QPageSize::A4,     QPageSize::Letter, QPageSize::Legal,
                                             QPageSize::A3,     QPageSize::A5,     QPageSize::B5,
                                             QPageSize::Executive};
// The widest margin offered: two of them leave room for text on the smallest paper.
constexpr double kLargestMargin = 50;

QDoubleSpinBox* marginBox(double millimetres, QWidget* parent) {
  auto* box = new QDoubleSpinBox(parent);
  box->setRange(0, kLargestMargin);
  box->setDecimals(1);
  box->setSuffix(QStringLiteral(" mm"));
  box->setValue(millimetres);
  return box;
}

}  // namespace

PageSetupDialog::PageSetupDialog(const QPageLayout& layout, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Print setup"));
  paper = new QComboBox(this);
  for (const QPageSize::PageSizeId id : kPapers) paper->addItem(QPageSize::name(id), QVariant::fromValue(int(id)));
  const QPageSize::PageSizeId current = layout.pageSize().id();
  if (paper->findData(int(current)) < 0) paper->addItem(layout.pageSize().name(), QVariant::fromValue(int(current)));
  paper->setCurrentIndex(paper->findData(int(current)));

  auto* orientation = new QGroupBox(QStringLiteral("Orientation"), this);
  portrait = new QRadioButton(QStringLiteral("P&ortrait"), orientation);
  landscape = new QRadioButton(QStringLiteral("&Landscape"), orientation);
  (layout.orientation() == QPageLayout::Landscape ? landscape : portrait)->setChecked(true);
  auto* orientations = new QHBoxLayout(orientation);
  orientations->addWidget(portrait);
  orientations->addWidget(landscape);

  const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
  auto* marginGroup = new QGroupBox(QStringLiteral("Margins"), this);
  left = marginBox(margins.left(), marginGroup);
  top = marginBox(margins.top(), marginGroup);
  right = marginBox(margins.right(), marginGroup);
  bottom = marginBox(margins.bottom(), marginGroup);
  auto* marginRows = new QFormLayout(marginGroup);
  marginRows->addRow(QStringLiteral("L&eft:"), left);
  marginRows->addRow(QStringLiteral("&Top:"), top);
  marginRows->addRow(QStringLiteral("&Right:"), right);
  marginRows->addRow(QStringLiteral("&Bottom:"), bottom);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* rows = new QFormLayout(this);
  rows->addRow(QStringLiteral("&Paper:"), paper);
  rows->addRow(orientation);
  rows->addRow(marginGroup);
  rows->addRow(buttons);
}

QPageLayout PageSetupDialog::pageLayout() const {
  return QPageLayout(QPageSize(QPageSize::PageSizeId(paper->currentData().toInt())),
                     landscape->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait,
                     QMarginsF(left->value(), top->value(), right->value(), bottom->value()), QPageLayout::Millimeter);
}

bool TPrinterSetupDialog::Execute() {
  QPrinter& printer = Printer().Device();
  PageSetupDialog dialog(printer.pageLayout());
  if (modal::exec(dialog) != QDialog::Accepted) return false;
  printer.setPageLayout(dialog.pageLayout());
  return true;
}
