#include "child.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "utf8.h"
#include "application.h"
#include "captions.h"
#include "cursor.h"
#include "dialogs.h"
#include "document_host.h"
#include "file_identity.h"
#include "file_name.h"
#include "qtfont.h"
#include "laid_out_pages.h"
#include "laid_out_print.h"
#include "output_format.h"
#include "output_name.h"
#ifdef PLAINTEX_PDF_FACES
#include "system_faces.h"
#endif
#include "page_view.h"
#include "quill_document.h"
#include "quill_reader.h"
#include "text_writer.h"

namespace {

const QString kHeaderHint = QStringLiteral("Shows the file header (Doubleclick to see it all)");
const QString kFooterHint = QStringLiteral("Shows the file footer (Doubleclick to see it all)");
const QString kEditHeaderCaption = QStringLiteral("Edit header text");
const QString kEditHeaderPrompt = QStringLiteral("Enter new header text");
const QString kEditFooterCaption = QStringLiteral("Edit footer text");
const QString kEditFooterPrompt = QStringLiteral("Enter new footer text");
const QString kSaveChangesQuestion = QStringLiteral("Save the changes to the text of %1?");
const QString kSaveOverDocument = QStringLiteral("%1 is the document %2 itself. Choose another name for its text.");
const QString kLaidOutUnchanged = QStringLiteral(
    "The pages are printed from the Quill file %1 as it holds them, without the changes made to "
    "the text in this window.");
const QString kExportUnchanged = QStringLiteral(
    "The document is exported from the Quill file %1 as it holds it, without the changes made to "
    "the text in this window.");
// As the reader says it of a file: the name, and under it why.
const QString kCannotOpenDocument = QStringLiteral("Cannot open %1\n%2");
const QString kWarningOf = QStringLiteral("%1: warning: %2");
const QString kReadWholeText = QStringLiteral("&Read the whole text");
const QString kPageNumbers = QStringLiteral("Page numbers");
const QString kTotalPages = QStringLiteral("Total pages");
const QString kFindCaption = QStringLiteral("Find");
const QString kFindPrompt = QStringLiteral("Find the words");
const QString kNotFound = QStringLiteral("\"%1\" is not in the document.");

// The longest header or footer a Quill document holds, in characters: the edit box shows one
// whole.
constexpr int kLongestCaption = 118;
constexpr int kPanelHeight = 41;
constexpr QSize kCheckBoxSize{97, 17};
constexpr int kLabelHeight = 13;  // a label's height at the design's font
// The least room between two controls of a row once a wider text has pushed them together.
constexpr int kGap = 6;

TCheckBox* checkBox(const QString& caption, QWidget* parent) {
  auto* box = new TCheckBox(caption, parent);
  SetDesignSize(*box, kCheckBoxSize);
  box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return box;
}

TLabel* label(const QString& caption, QWidget* parent) {
  auto* l = new TLabel(parent);
  l->SetCaption(caption);
  return l;
}

// A label showing a document's caption: it takes the rest of its row, and a caption longer
// than the window is cut at the window's edge instead of widening the window.
TLabel* captionLabel(QWidget* parent) {
  TLabel* l = label(QString(), parent);
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  SetTextColor(l, clBlue);
  return l;
}

// A control at its place in the design: its left edge and its width there (0: its text's).
struct Place {
  QWidget* control;
  int left;
  int width = 0;
};

// One row of a panel: each control at its design place and at least its design width, or as
// wide as its text needs, which moves the ones after it along by as much. After a label sized
// to its text the design's room is kept as far as the text leaves it, at least kGap.
QHBoxLayout* row(std::initializer_list<Place> places, int frame) {
  auto* layout = new QHBoxLayout;
  layout->setSpacing(0);
  bool stretched = false;
  const Place* before = nullptr;
  for (const Place& place : places) {
    if (!before)
      layout->addSpacing(place.left - frame);
    else if (before->width > 0)
      layout->addSpacing(place.left - before->left - before->width);
    else
      layout->addSpacing(
          std::max(kGap, place.left - before->left - before->control->sizeHint().width()));
    // A caption label takes the rest of the row; the others keep to their own width.
    stretched = place.control->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored;
    layout->addWidget(place.control, stretched ? 1 : 0);
    before = &place;
  }
  if (!stretched) layout->addStretch(1);
  return layout;
}

// A panel of two rows, the first at `top`, the second at `secondTop`, with the design's room
// below; it grows where its controls need more height than the design gave them.
void placeRows(TPanel* panel, QHBoxLayout* first, int top, int firstHeight, QHBoxLayout* second,
               int secondTop, int secondHeight) {
  const int frame = panel->frameWidth();
  auto* rows = new QVBoxLayout(panel);
  rows->setContentsMargins(0, top - frame, 0, kPanelHeight - secondTop - secondHeight - frame);
  rows->setSpacing(secondTop - top - firstHeight);
  rows->addLayout(first);
  rows->addLayout(second);
  panel->setMinimumHeight(kPanelHeight);
  panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Holds the text view's repainting from begin-update to end-update, on every path.
class UpdateGuard {
 public:
  explicit UpdateGuard(TMemoLines& lines) : lines_(lines) { lines_.BeginUpdate(); }
  ~UpdateGuard() { lines_.EndUpdate(); }
  UpdateGuard(const UpdateGuard&) = delete;
  UpdateGuard& operator=(const UpdateGuard&) = delete;

 private:
  TMemoLines& lines_;
};

// The document's name with ".pdf", beside it: the text file's name, by the same rules, with
// the PDF's extension.
QString pdfFileName(const QString& document) {
  const QFileInfo text(fromFileName(MakeTextFileName(toFileName(document))));
  return text.dir().filePath(text.completeBaseName() + QStringLiteral(".pdf"));
}

// The reader's message as it stands, and under it the reason the converter gives after it.
template <typename Result>
QString readerMessage(const Result& result) {
  QString text = QString::fromUtf8(result.ErrorMessage.c_str());
  const std::string reason = failureReason(result);
  if (!reason.empty()) text += QLatin1Char('\n') + QString::fromLocal8Bit(reason.c_str());
  return text;
}


}  // namespace

namespace {

const QString kExportTitle = QStringLiteral("Export as %1");

// The writer of a formatted document the window has for the format (output_format.h): the
// table's, or the PDF's where the build has the system's faces; null for none.
FormatWriter exportWriter(const OutputFormat& format) {
#ifdef PLAINTEX_PDF_FACES
  if (format.place == WriterPlace::Pdf) return WritePdf;
#endif
  return format.write;
}

// The formats of the Export menu, in its order: the plain text, which the converter reads from
// the file line by line, and every formatted one the window has a writer of.
std::vector<const OutputFormat*> exportFormats() {
  std::vector<const OutputFormat*> formats;
  for (const OutputFormat& format : allFormats())
    if (!format.formatted() || exportWriter(format)) formats.push_back(&format);
  std::sort(formats.begin(), formats.end(),
            [](const OutputFormat* a, const OutputFormat* b) { return a->menuPlace < b->menuPlace; });
  return formats;
}

}  // namespace

TFrmChild::TFrmChild(TDocumentHost& host) : host_(host) {
  ApplyFormLook(*this);

  MemMain = new TMemo(this);
  PageView1 = new PageView(this);
  views_ = new QStackedWidget(this);
  views_->addWidget(MemMain);
  views_->addWidget(PageView1);
  buildMenu();
  buildPanels();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(Panel1);
  layout->addWidget(views_, 1);
  layout->addWidget(Panel2);
  setTabOrder(MemMain, CbHeadPage);
  setTabOrder(CbHeadPage, CbHeadTotal);
  setTabOrder(CbHeadTotal, CbPrintHeader);
  setTabOrder(CbPrintHeader, CbFootPage);
  setTabOrder(CbFootPage, CbFootTotal);
  setTabOrder(CbFootTotal, CbPrintFooter);

  const THeaderDefaults& defaults = host_.HeaderDefaults();
  CbPrintHeader->SetChecked(defaults.AlwaysPrintHeaders);
  CbHeadPage->SetChecked(defaults.HeaderPageNumbers);
  CbHeadTotal->SetChecked(defaults.HeaderTotalPages);
  CbPrintFooter->SetChecked(defaults.AlwaysPrintFooters);
  CbFootPage->SetChecked(defaults.FooterPageNumbers);
  CbFootTotal->SetChecked(defaults.FooterTotalPages);

  host_.AddDocumentWindow(this);
  connect(MemMain->document(), &QTextDocument::modificationChanged, this, [this](bool changed) {
    SetModified(changed);
    if (changed) changedSinceOpened_ = true;  // a save does not make the text the file's again
  });
  MemMain->setFocus();
}

void TFrmChild::buildMenu() {
  File2 = new QMenu(kFileMenu, this);
  Open1 = AddMenuItem(File2, kOpenItem, QKeySequence(Qt::CTRL | Qt::Key_O), [this] { Open1Click(); });
  Saveas3 = AddMenuItem(File2, QStringLiteral("&Save as ..."), QKeySequence(Qt::CTRL | Qt::Key_S),
                    [this] { Saveas3Click(); });
  Close3 = AddMenuItem(File2, QStringLiteral("&Close"), QKeySequence(Qt::CTRL | Qt::Key_F4),
                   [this] { Close3Click(); });
  N2 = File2->addSeparator();
  Print3 = AddMenuItem(File2, QStringLiteral("&Print ..."), QKeySequence(Qt::CTRL | Qt::Key_P),
                       [this] { Print3Click(); });
  // O is Open's: Alt+F, O opens a document.
  Printlaidout1 = AddMenuItem(File2, QStringLiteral("Print &as laid out..."), {},
                              [this] { Printlaidout1Click(); });
  Printpreview1 = AddMenuItem(File2, QStringLiteral("Print pre&view..."), {},
                              [this] { Printpreview1Click(); });
  Printpreviewlaidout1 = AddMenuItem(File2, QStringLiteral("Print preview as laid o&ut..."), {},
                                     [this] { Printpreviewlaidout1Click(); });
  Printsetup1 = AddMenuItem(File2, QStringLiteral("Print se&tup ..."),
                            QKeySequence(Qt::CTRL | Qt::Key_T), [this] { Printsetup1Click(); });
  N3 = File2->addSeparator();
  Export1 = File2->addMenu(QStringLiteral("&Export"));
  for (const OutputFormat* format : exportFormats())
    AddMenuItem(Export1, QString::fromUtf8(format->menuItem), {}, [this, format] { exportAs(*format); });
  N1 = File2->addSeparator();
  Exit1 = AddMenuItem(File2, kExitItem, QKeySequence(Qt::ALT | Qt::Key_F4), [this] { Exit1Click(); });

  Options1 = new QMenu(QStringLiteral("&Options"), this);
  Font1 = AddMenuItem(Options1, kFontItem, QKeySequence(Qt::CTRL | Qt::Key_F), [this] { Font1Click(); });
  Font1->setStatusTip(QStringLiteral("Change current font"));
  Background1 = AddMenuItem(Options1, kBackgroundItem, QKeySequence(Qt::CTRL | Qt::Key_B),
                        [this] { Background1Click(); });
  Background1->setStatusTip(QStringLiteral("Change background colour"));

  buildViewMenu();
  Menus = {{File2, 0}, {Options1, 0}, {View1, 0}};
}

void TFrmChild::buildViewMenu() {
  View1 = new QMenu(QStringLiteral("&View"), this);
  Astext1 = AddMenuItem(View1, QStringLiteral("As &text"), QKeySequence(Qt::CTRL | Qt::Key_1),
                        [this] { Astext1Click(); });
  Aslaidout1 = AddMenuItem(View1, QStringLiteral("As &laid out"), QKeySequence(Qt::CTRL | Qt::Key_2),
                           [this] { Aslaidout1Click(); });
  auto* views = new QActionGroup(View1);
  for (QAction* item : {Astext1, Aslaidout1}) {
    item->setCheckable(true);
    views->addAction(item);
  }
  Astext1->setChecked(true);
  View1->addSeparator();
  for (QAction* zoom : PageView1->ZoomActions()) View1->addAction(zoom);
  View1->addSeparator();
  Find1 = AddMenuItem(View1, QStringLiteral("&Find ..."), {}, [this] { Find1Click(); });
  Findnext1 = AddMenuItem(View1, QStringLiteral("Find &next"), QKeySequence(Qt::Key_F3), [this] { Findnext1Click(); });
}

// The panels keep the design's places where the texts fit at the font the platform gives
// "MS Sans Serif"; where a text is wider, its control grows and moves the next one along.
void TFrmChild::buildPanels() {
  Panel1 = new TPanel(this);
  Panel1->SetHint(kHeaderHint);
  LabHeader = captionLabel(Panel1);
  CbHeadPage = checkBox(kPageNumbers, Panel1);
  CbHeadTotal = checkBox(kTotalPages, Panel1);
  Label1 = label(QStringLiteral("Header :"), Panel1);
  CbPrintHeader = checkBox(QStringLiteral("Print heading"), Panel1);
  const int w = kCheckBoxSize.width();
  const int frame = Panel1->frameWidth();
  placeRows(Panel1,
            row({{CbHeadPage, 4, w}, {CbHeadTotal, 116, w}, {CbPrintHeader, 216, w}}, frame), 4,
            kCheckBoxSize.height(), row({{Label1, 4}, {LabHeader, 51}}, frame), 22, kLabelHeight);

  Panel2 = new TPanel(this);
  Panel2->SetHint(kFooterHint);
  Label3 = label(QStringLiteral("Footer :"), Panel2);
  LabFooter = captionLabel(Panel2);
  CbFootPage = checkBox(kPageNumbers, Panel2);
  CbFootTotal = checkBox(kTotalPages, Panel2);
  CbPrintFooter = checkBox(QStringLiteral("Print footing"), Panel2);
  placeRows(Panel2, row({{Label3, 4}, {LabFooter, 51}}, frame), 6, kLabelHeight,
            row({{CbFootPage, 4, w}, {CbFootTotal, 116, w}, {CbPrintFooter, 216, w}}, frame), 20,
            kCheckBoxSize.height());
  CbPrintHeader->OnClick = [this] { CbPrintHeaderClick(); };
  CbPrintFooter->OnClick = [this] { CbPrintFooterClick(); };

  for (TLabel* l : {LabHeader, Label3, LabFooter, Label1})
    connect(l, &TLabel::doubleClicked, this, guarded([this, l] { LabFooterDblClick(l); }));
}

// The lines go into the text view as the reader finds them, so that a long document is held
// once on its way in and not first as a list of lines.
void TFrmChild::LoadQuillFile() {
  const QString fileName = host_.FileToOpen();
  QuillReader reader(toFileName(fileName));
  // A document has at most one character for each byte of its file.
  showDocument(reader, std::size_t(QFileInfo(fileName).size()));
}

void TFrmChild::LoadMediumDocument(const QString& medium, const QString& name, MediumReadResult read) {
  medium_ = medium;
  documentName_ = name;
  if (!read.read()) {
    // The medium's words name the file first; the box names it in the caption's own words.
    std::string reason = read.Error.Message;
    const std::string prefix = toFileName(name) + ": ";
    if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
    ShowMessage(kCannotOpenDocument.arg(Caption(), fromUtf8(reason)));
    return;
  }
  documentBytes_ = std::move(read.Bytes);
  MemorySource source(documentBytes());
  QuillReader reader(source, toFileName(Caption()));
  showDocument(reader, documentBytes_.size());
}

void TFrmChild::showDocument(QuillReader& reader, std::size_t size) {
  const TQuillDocument& document = reader.document();
  if (!document.HeaderCaption.empty()) LabHeader->SetCaption(fromUtf8(document.HeaderCaption));
  if (!document.FooterCaption.empty()) LabFooter->SetCaption(fromUtf8(document.FooterCaption));
  // A caption without bytes behind it is the reader's word for a missing one.
  if (document.HeaderBytes.empty()) headerPlaceholder_ = fromUtf8(document.HeaderCaption);
  if (document.FooterBytes.empty()) footerPlaceholder_ = fromUtf8(document.FooterCaption);
  if (reader.preambleRead()) {
    TCursorGuard cursor;
    TMemoLines& lines = MemMain->Lines();
    UpdateGuard update(lines);
    lines.Reserve(size);
    // A text cut short by a read error is not shown as if it were the whole document.
    if (!reader.readBody([&lines](std::string_view line) { lines.Add(line); })) lines.Clear();
  }
  // Opening is not an edit: an undo right after it must not take the text away again, and
  // closing the window asks nothing.
  MemMain->document()->clearUndoRedoStacks();
  MemMain->document()->setModified(false);
  changedSinceOpened_ = false;
  if (!document.ErrorMessage.empty()) ShowMessage(readerMessage(document));
  // A text end that stops short of the paragraphs is said, never passed over, and the whole text
  // offered.
  if (document.ParagraphsEnd > 0 && !wholeText_ &&
      ShowWarningWithOffer(kWarningOf.arg(QDir::toNativeSeparators(Caption()),
                                          fromUtf8(shortTextEndText(document.StatedTextEnd, document.ParagraphsEnd))),
                           kReadWholeText)) {
    showWholeText(size);
    return;
  }
  warnOfMissingText(document);
}

void TFrmChild::openAgain(std::optional<QuillReader>& opened, MemorySource& bytes) const {
  if (medium_.isEmpty())
    opened.emplace(toFileName(Caption()));
  else
    opened.emplace(bytes, toFileName(Caption()));
  if (wholeText_) opened->readWholeText();
}

void TFrmChild::showWholeText(std::size_t size) {
  wholeText_ = true;
  MemorySource bytes(documentBytes());
  std::optional<QuillReader> opened;
  openAgain(opened, bytes);
  MemMain->Lines().Clear();
  showDocument(*opened, size);
}

// A document that ends before its text does, or text after the last line end, is shown and
// written as far as it goes, and the window says what is missing, naming the document: several
// may open at once.
void TFrmChild::warnOfMissingText(const TQuillDocument& document) const {
  std::string missing;
  if (document.cutShort())
    missing = cutShortText(document.DataEnd, document.TextEnd);  // its last line cut with it
  else if (document.LeftOut > 0)
    missing = leftOutText(document.LeftOut);
  if (!missing.empty())
    ShowWarning(kWarningOf.arg(QDir::toNativeSeparators(Caption()), QString::fromStdString(missing)));
}

// A label still showing the reader's placeholder prints as the page part alone; one the user
// changed prints as typed.
TPageTextSource TFrmChild::HeadingSource() const {
  const QString caption = LabHeader->Caption();
  return {caption, CbHeadPage->Checked(), CbHeadTotal->Checked(),
          !headerPlaceholder_.isEmpty() && caption == headerPlaceholder_};
}

TPageTextSource TFrmChild::FootingSource() const {
  const QString caption = LabFooter->Caption();
  return {caption, CbFootPage->Checked(), CbFootTotal->Checked(),
          !footerPlaceholder_.isEmpty() && caption == footerPlaceholder_};
}

std::string_view TFrmChild::documentBytes() const {
  return {reinterpret_cast<const char*>(documentBytes_.data()), documentBytes_.size()};
}

QString TFrmChild::sourceFile() const { return medium_.isEmpty() ? Caption() : medium_; }

QString TFrmChild::documentFileName() const {
  return medium_.isEmpty() ? Caption() : QFileInfo(medium_).dir().filePath(documentName_);
}

void TFrmChild::Saveas3Click() { saveText(); }

// False when the dialog was cancelled; a file that cannot be written throws.
bool TFrmChild::saveText() {
  // Suggested from this window's own document (its file, or its name beside its medium), which
  // its caption names; the dialog's last name may be a newer document's, whose text a save under
  // it would overwrite.
  TFileDialog& dialog = host_.Dialogs().Save;
  dialog.FileName = fromFileName(MakeTextFileName(toFileName(documentFileName())));
  if (!dialog.Execute(overDocument())) return false;
  TCursorGuard cursor;
  TMemoLines& lines = MemMain->Lines();
  WriteTextFile(toFileName(dialog.FileName), [&lines](const LineSink& sink) { lines.ForEach(sink); });
  MemMain->document()->setModified(false);
  return true;
}

// Nothing written from the window may replace the document it came from, under whatever name
// leads to it.
TFileDialog::Refusal TFrmChild::overDocument() const {
  return [this](const QString& name) {
    return isSameFile(pathFromUtf8(toFileName(name)), pathFromUtf8(toFileName(sourceFile())))
               ? kSaveOverDocument.arg(QDir::toNativeSeparators(name), QDir::toNativeSeparators(Caption()))
               : QString();
  };
}

bool TFrmChild::CloseQuery() {
  if (!MemMain->document()->isModified()) return true;
  switch (AskYesNoCancel(kSaveChangesQuestion.arg(Caption()))) {
    case TAnswer::No: return true;
    case TAnswer::Cancel: return false;
    case TAnswer::Yes: break;
  }
  try {
    return saveText();
  } catch (const std::exception& e) {
    Application->ShowException(e);  // the window stays open with its text
    return false;
  }
}

void TFrmChild::closeEvent(QCloseEvent* event) {
  bool canClose = false;
  runGuarded([&] { canClose = CloseQuery(); });
  if (canClose)
    event->accept();
  else
    event->ignore();
}

// The print comes from this window: its text, its file name as the job's title, its labels and
// boxes for the heading and footing, and its "Print heading" and "Print footing" switches.
void TFrmChild::printFromHere(const std::function<void(TMemoPrint&)>& run) {
  host_.Dialogs().Print.PdfFileName = pdfFileName(documentFileName());
  host_.PrintFrom(HeadingSource(), FootingSource(), [&](TMemoPrint& print) {
    print.Title = Caption();
    print.MemoName = MemMain;
    print.PrintHeader = CbPrintHeader->Checked();
    print.PrintFooter = CbPrintFooter->Checked();
    run(print);
  });
}

void TFrmChild::Print3Click() {
  printFromHere([](TMemoPrint& print) { print.Execute(); });
}

// The preview's Print button prints as File, Print does, its dialog first.
void TFrmChild::Printpreview1Click() {
  bool print = false;
  printFromHere([this, &print](TMemoPrint& memoPrint) {
    print = host_.Dialogs().PrintPreview.Execute(Caption(), [&memoPrint] { memoPrint.Print(); });
  });
  if (print) Print3Click();
}

void TFrmChild::Printlaidout1Click() {
  if (!mayUseQuillFile(kLaidOutUnchanged)) return;
  if (const std::optional<QuillDocument> document = readDocument(LaidOutPaper())) printLaidOut(*document);
}

void TFrmChild::Printpreviewlaidout1Click() {
  if (!mayUseQuillFile(kLaidOutUnchanged)) return;
  const std::optional<QuillDocument> document = readDocument(LaidOutPaper());
  if (!document) return;
  bool print = false;
  {
    TLaidOutPrinterSetup setup;
    print = host_.Dialogs().PrintPreview.Execute(Caption(), [&] { PrintLaidOut(*document, Caption()); });
  }
  if (print) printLaidOut(*document);
}

// Through the print dialog, which proposes the PDF under the document's name as File, Print does.
void TFrmChild::printLaidOut(const QuillDocument& document) {
  TLaidOutPrinterSetup setup;
  TPrintDialog& dialog = host_.Dialogs().Print;
  dialog.PdfFileName = pdfFileName(documentFileName());
  if (dialog.Execute()) PrintLaidOut(document, Caption());
}

// The laid-out pages and the exports come from the Quill file, not from the view: after a
// change of the text, the user says first that the file as it is will do.
bool TFrmChild::mayUseQuillFile(const QString& question) const {
  return !changedSinceOpened_ || AskOkCancel(question.arg(QDir::toNativeSeparators(Caption())));
}

// The window's document read again as the formatted writers read it, with the header and footer
// the window shows; nothing, with the reader's message shown, when it cannot be read. A table the
// reader could not use, or a header or footer cut to its line on pages of `paper`, is said once.
std::optional<QuillDocument> TFrmChild::readDocument(Paper paper) const {
  TCursorGuard cursor;
  QuillDocumentResult result;
  const QuillTextEnd textEnd = wholeText_ ? QuillTextEnd::Paragraphs : QuillTextEnd::Stated;
  if (medium_.isEmpty()) {
    result = ReadQuillDocument(toFileName(Caption()), QuillBodyKept::Text, textEnd);
  } else {
    MemorySource source(documentBytes());
    result = ReadQuillDocument(source, toFileName(Caption()), QuillBodyKept::Text, textEnd);
  }
  if (!result.ErrorMessage.empty()) {
    ShowMessage(readerMessage(result));
    return std::nullopt;
  }
  // The header and footer are the window's: a caption edited there is the one printed.
  UseShownCaptions(result.Document, HeadingSource(), FootingSource());
  if (pageTextsCut(result.Document, PageFrame(paper, result.Document)))
    result.Warnings.push_back(QuillWarning::PageTextCut);
  if (!result.Warnings.empty()) {
    QString warnings;
    for (const QuillWarning warning : result.Warnings)
      warnings += (warnings.isEmpty() ? QString() : QStringLiteral("; ")) + QString::fromUtf8(warningText(warning));
    ShowMessage(kWarningOf.arg(QDir::toNativeSeparators(Caption()), warnings));
  }
  return std::move(result.Document);
}

// Under the document's name with the format's extension, beside the document the first time and
// in the folder of the last export after that; written as the converter writes it.
void TFrmChild::exportAs(const OutputFormat& format) {
  if (!mayUseQuillFile(kExportUnchanged)) return;
  const TDocumentDialogs dialogs = host_.Dialogs();
  TFileDialog& dialog = dialogs.Export;
  const QFileInfo proposed(fromFileName(MakeOutputFileName(toFileName(documentFileName()), format.extension)));
  const QString& folder = dialogs.LastExportFolder;
  dialog.FileName = folder.isEmpty() ? proposed.absoluteFilePath() : QDir(folder).filePath(proposed.fileName());
  const QString filter = QString::fromUtf8(format.filter);
  dialog.Filters = {filter, kAllFilesFilter};
  dialog.Filter = filter;  // the dialog is every format's: each starts from its own files
  dialog.Title =
      kExportTitle.arg(QString::fromUtf8(format.menuItem).remove(QLatin1Char('&')).remove(QStringLiteral(" ...")));
  if (!dialog.Execute(overDocument())) return;
  if (!format.formatted()) {
    if (exportText(dialog.FileName)) dialogs.LastExportFolder = QFileInfo(dialog.FileName).absolutePath();
    return;
  }
  FormatOptions options;
  const std::optional<QuillDocument> document = readDocument(options.paper);
  if (!document) return;
  TCursorGuard cursor;
  options.title = toFileName(QFileInfo(documentFileName()).fileName());
  const FormatWriter write = exportWriter(format);
  WriteDataFile(toFileName(dialog.FileName), [&](const DataSink& sink) { write(*document, options, sink); });
  dialogs.LastExportFolder = QFileInfo(dialog.FileName).absolutePath();
}

namespace {
// A body whose reading failed part-way: the text written so far is dropped with the file.
struct BodyReadFailed {};
}  // namespace

// The converter's text of the document, read again from its file (or its medium's bytes) as the
// converter reads it: each paragraph one line ended by CR LF, in UTF-8, whatever the window's
// width and font; what a document lacks is said as at its opening. False when nothing was
// written because the document could not be read (said in a message).
bool TFrmChild::exportText(const QString& fileName) {
  TCursorGuard cursor;
  MemorySource bytes(documentBytes());
  std::optional<QuillReader> opened;
  openAgain(opened, bytes);
  QuillReader& reader = *opened;
  if (!reader.preambleRead()) {
    ShowMessage(readerMessage(reader.document()));
    return false;
  }
  try {
    WriteDataFile(toFileName(fileName), [&reader](const DataSink& sink) {
      if (!reader.readBodyText(kTextLineEnd, sink)) throw BodyReadFailed{};
    });
  } catch (const BodyReadFailed&) {
    ShowMessage(readerMessage(reader.document()));
    return false;
  }
  warnOfMissingText(reader.document());
  return true;
}

void TFrmChild::Printsetup1Click() { host_.Dialogs().PrinterSetup.Execute(); }

void TFrmChild::CbPrintHeaderClick() { host_.MemoPrint().PrintHeader = CbPrintHeader->Checked(); }

void TFrmChild::CbPrintFooterClick() { host_.MemoPrint().PrintFooter = CbPrintFooter->Checked(); }

void TFrmChild::LabFooterDblClick(QObject* sender) {
  auto* target = qobject_cast<TLabel*>(sender);
  if (!target) return;
  if (target == Label1) target = LabHeader;
  if (target == Label3) target = LabFooter;
  const bool footer = target == LabFooter;
  target->SetCaption(InputBox(footer ? kEditFooterCaption : kEditHeaderCaption,
                              footer ? kEditFooterPrompt : kEditHeaderPrompt, target->Caption(),
                              kLongestCaption));
}

void TFrmChild::Font1Click() {
  TFontDialog& dialog = host_.Dialogs().Font;
  dialog.Font = MemMain->Font();
  if (dialog.Execute()) MemMain->SetFont(dialog.Font);
}

void TFrmChild::Background1Click() {
  TColorDialog& dialog = host_.Dialogs().Color;
  dialog.Color = MemMain->Color();
  if (dialog.Execute()) MemMain->SetColor(dialog.Color);
}

// The pages are read again from the file each time they are shown, so that they show the
// captions as they stand then; the reader's place goes with the switch.
void TFrmChild::Aslaidout1Click() {
  if (views_->currentWidget() == PageView1) return;
  const Paper paper = LaidOutPaper();
  std::optional<QuillDocument> document = readDocument(paper);
  if (!document) {
    Astext1->setChecked(true);
    return;
  }
  const int line = TopLineOf(*MemMain);
  views_->setCurrentWidget(PageView1);
  PageView1->showPages(std::make_unique<ViewPages>(std::move(*document), paper), changedSinceOpened_, line);
  Aslaidout1->setChecked(true);
  PageView1->setFocus();
}

void TFrmChild::Astext1Click() {
  Astext1->setChecked(true);
  if (views_->currentWidget() == MemMain) return;
  const int line = PageView1->topTextLine();
  views_->setCurrentWidget(MemMain);
  ShowLineAtTop(*MemMain, line);
  MemMain->setFocus();
}

void TFrmChild::Find1Click() {
  const QString text = InputBox(kFindCaption, kFindPrompt, findText_);
  if (text.isEmpty()) return;
  findText_ = text;
  Findnext1Click();
}

// In the view shown: the page view goes to the page of the words found.
void TFrmChild::Findnext1Click() {
  if (findText_.isEmpty()) return Find1Click();
  TCursorGuard cursor;
  const bool found = views_->currentWidget() == PageView1 ? PageView1->Find(findText_) : FindInText(*MemMain, findText_);
  if (!found) ShowMessage(kNotFound.arg(findText_));
}

void TFrmChild::Open1Click() { host_.OpenDocuments(); }
void TFrmChild::Exit1Click() { host_.ExitProgram(); }
void TFrmChild::Close3Click() { Close(); }
