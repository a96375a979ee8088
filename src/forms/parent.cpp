#include "parent.h"

#include <QCloseEvent>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenuBar>
#include <QMimeData>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>

#include "about.h"
#include "utf8.h"
#include "application.h"
#include "captions.h"
#include "child.h"
#include "composition.h"
#include "headers.h"
#include "medium_chooser.h"
#ifdef PLAINTEX_ZIP
#include "zip_archive_reader.h"
#endif
#include "help.h"
#include "pictures.h"
#include "qtfont.h"
#include "settings.h"

TFrmParent* FrmParent = nullptr;
QPointer<TFrmChild> FrmChild;

namespace {

constexpr int kWidth = 550;
constexpr int kHeight = 348;

// The open dialog lists every file first, as always; Quill documents alone are the second choice.
const QString kQuillFilter = QStringLiteral("Quill documents (*_doc *.doc)");
// The QL media a document may be on, told by their content whatever their names; these are the
// names they usually have.
const QString kMediaFilter = QStringLiteral("QL media: floppy, QXL.WIN, microdrive, zip (*.img *.dsk *.win *.mdv *.zip)");
const QString kCannotOpenMedium = QStringLiteral("Cannot open %1\n%2");
const QString kNoDocuments = QStringLiteral("%1 holds no Quill documents.");
const QString kMediumWarning = QStringLiteral("%1: warning: %2");
const QString kSealedEntry = QStringLiteral("%1: it is encrypted or packed in a way not read here, so it is not listed");

// The local files among dragged or dropped data, in order.
QStringList localFiles(const QMimeData* data) {
  QStringList files;
  if (!data) return files;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

// Zips are read through libzip, which the program links for its exports anyway.
MediumOptions mediumOptions() {
  MediumOptions options;
#ifdef PLAINTEX_ZIP
  options.Zip = &libzipReader();
#endif
  return options;
}

// Whether `file` is an image of a QL medium, by its first bytes and its size. Only a regular file
// is looked at, so that nothing that could block (a FIFO) is opened here; what cannot be read
// is no medium, and the Quill reader then says why.
bool isMediumFile(const QString& file) {
  const QFileInfo info(file);
  if (!info.isFile()) return false;
  QFile in(file);
  if (!in.open(QIODevice::ReadOnly)) return false;
  const QByteArray start = in.read(64);
  const auto* bytes = reinterpret_cast<const unsigned char*>(start.constData());
  const MediumKind kind = identifyMedium({bytes, std::size_t(start.size())}, std::uint64_t(info.size()));
  if (kind != MediumKind::Zip) return kind != MediumKind::Unknown;
  // A zip is a medium only when it holds something of the QL's: an OpenDocument file is none.
  return openMediumFile(toFileName(file), mediumOptions()).Medium != nullptr;
}

}  // namespace

TFrmParent::TFrmParent() {
  FrmParent = this;
  setWindowTitle(kProductName);
  setWindowIcon(QIcon(MainIcon()));
  ApplyFormLook(*this);
  // The menus keep the desktop's own font, as the platform's menus do.
  menuBar()->setFont(QApplication::font(menuBar()));
  ClientArea()->setBackground(toQColor(clBtnFace));
  buildMenus();
  buildPrinting();
  // The suggested name comes from the document, so Enter alone could replace a file the user
  // keeps there.
  SaveDialog1.OverwritePrompt = true;
  SaveDialog1.Filters = {kTextFilter, kAllFilesFilter};
  ExportDialog1.OverwritePrompt = true;
  OpenDialog1.Filters = {kAllFilesFilter, kQuillFilter, kMediaFilter};
  OpenDialog1.MultiSelect = true;
  // Every drop inside the window passes here first: see eventFilter.
  setAcceptDrops(true);
  qApp->installEventFilter(this);
  Font.Name = kWindowFont.toStdString();
  Font.Height = 11;
  Font.Color = clWindowText;

  SetOuterSize(kWidth, kHeight);
  show();
}

TFrmParent::~TFrmParent() {
  if (FrmParent == this) FrmParent = nullptr;
}

void TFrmParent::buildMenus() {
  File1 = new QMenu(kFileMenu, this);
  Open1 = AddMenuItem(File1, kOpenItem, QKeySequence(Qt::CTRL | Qt::Key_O), [this] { Open1Click(); });
  N1 = File1->addSeparator();
  Exit1 = AddMenuItem(File1, kExitItem, QKeySequence(Qt::ALT | Qt::Key_F4), [this] { Exit1Click(); });

  Window1 = new QMenu(QStringLiteral("&Window"), this);
  Tile1 = AddMenuItem(Window1, QStringLiteral("&Tile"), {}, [this] { Tile1Click(); });
  Cascade1 = AddMenuItem(Window1, QStringLiteral("&Cascade"), {}, [this] { Cascade1Click(); });
  ArrangeAll1 = AddMenuItem(Window1, QStringLiteral("&Arrange All"), {}, [this] { ArrangeAll1Click(); });

  Defaults1 = new QMenu(QStringLiteral("&Defaults"), this);
  Font1 = AddMenuItem(Defaults1, kFontItem, {}, [this] { Font1Click(); });
  Background1 = AddMenuItem(Defaults1, kBackgroundItem, {}, [this] { Background1Click(); });
  N2 = Defaults1->addSeparator();
  HeadersFooters1 = AddMenuItem(Defaults1, QStringLiteral("&Headers && Footers ..."), {},
                                [this] { HeadersFooters1Click(); });

  Help1 = new QMenu(QStringLiteral("&Help"), this);
  Contents1 = AddMenuItem(Help1, QStringLiteral("&Contents"), QKeySequence(Qt::Key_F1),
                      [this] { Contents1Click(); });
  About1 = AddMenuItem(Help1, QStringLiteral("&About"), QKeySequence(Qt::CTRL | Qt::Key_F1),
                   [this] { About1Click(); });

  SetMenus({{File1, 0}, {Window1, 8}, {Defaults1, 8}, {Help1, 9}});
}

void TFrmParent::buildPrinting() {
  MemoPrint1 = new TMemoPrint(this);
  MemoPrint1->PrintDialog = &PrintDialog1;
  MemoPrint1->PrintHeader = true;
  MemoPrint1->PrintFooter = true;
  MemoPrint1->ExecutePrintDialog = true;
  MemoPrint1->HeaderText = QStringLiteral("Hoo");
  MemoPrint1->FooterText = QStringLiteral("Boo");
  MemoPrint1->OnNewPage = [this](TMemoPrint* sender, int page, int total) {
    MemoPrint1NewPage(sender, page, total);
  };
}

void TFrmParent::showEvent(QShowEvent* event) {
  TMdiFrame::showEvent(event);
  // Qt shows the window again when it is restored from minimised; the load runs once a run.
  if (shown_ || event->spontaneous()) return;
  shown_ = true;
  runGuarded([this] { FormShow(); });
}

// Every document window with changed text is asked about first; a Cancel there keeps the
// program running, with nothing saved or closed.
void TFrmParent::closeEvent(QCloseEvent* event) {
  bool canClose = false;
  runGuarded([&] { canClose = CloseQuery(); });
  if (!canClose) {
    event->ignore();
    return;
  }
  runGuarded([this] { FormClose(); });
  CloseHelp();
  event->accept();
}

bool TFrmParent::CloseQuery() {
  for (TMdiChild* window : Children())
    if (auto* child = qobject_cast<TFrmChild*>(window); child && !child->CloseQuery()) return false;
  return true;
}

namespace {

// What the settings keep, as the main window holds it now.
TSettings settingsOf(const TFrmParent& window) {
  TSettings s;
  const QRect bounds = window.OuterBounds();
  s.Left = bounds.left();
  s.Top = bounds.top();
  s.Height = bounds.height();
  s.Width = bounds.width();
  s.LastOpen = toFileName(window.OpenDialog1.FileName);
  s.LastSave = toFileName(window.SaveDialog1.FileName);
  static_cast<THeaderDefaults&>(s) = window;
  s.Font = window.Font;
  s.DefaultBackground = window.DefaultBackground;
  s.DialogColor = window.ColorDialog1.Color;
  return s;
}

// Puts a load's result into the window; values the load did not reach are as they were.
void takeSettings(TFrmParent& window, const TSettings& s, TLoadStep got) {
  if (boundsLoaded(got)) window.SetOuterBounds(QRect(s.Left, s.Top, s.Width, s.Height));
  window.OpenDialog1.FileName = fromFileName(s.LastOpen);
  window.SaveDialog1.FileName = fromFileName(s.LastSave);
  static_cast<THeaderDefaults&>(window) = s;
  window.Font = s.Font;
  window.DefaultBackground = s.DefaultBackground;
  window.ColorDialog1.Color = s.DialogColor;
  // Printing follows the loaded choices from the start, as the defaults dialog will show them;
  // a choice the load did not reach leaves the component's pair as it was.
  MapAlignmentChoices(*window.MemoPrint1,
                      got >= TLoadStep::HeaderAlignment ? s.HeaderAlignment : -1,
                      got >= TLoadStep::FooterAlignment ? s.FooterAlignment : -1);
}

}  // namespace

void TFrmParent::FormShow() {
  Registry = OpenSettingsKey();
  TSettings settings = settingsOf(*this);
  const TLoadStep got = LoadSettings(*Registry, settings);
  takeSettings(*this, settings, got);
}

void TFrmParent::FormClose() {
  if (Registry) SaveSettings(*Registry, settingsOf(*this));
  Registry.reset();  // closes the key, also after a failed save
}

void TFrmParent::Open1Click() {
  if (!OpenDialog1.Execute()) return;
  OpenFiles(OpenDialog1.Files);
}

void TFrmParent::OpenFiles(const QStringList& files) {
  for (const QString& file : files) {
    // The window's file is the one the open dialog holds: the reader, the print title and
    // the suggested save name all take it from there.
    OpenDialog1.FileName = file;
    if (isMediumFile(file)) {
      openMedium(file);
      continue;
    }
    newChild(OpenDialog1.FileName)->LoadQuillFile();
  }
}

TFrmChild* TFrmParent::newChild(const QString& caption) {
  auto* child = new TFrmChild(*this);
  FrmChild = child;
  child->SetCaption(caption);
  child->MemMain->SetFont(Font);
  child->MemMain->SetColor(DefaultBackground);
  return child;
}

// The medium is read once, for the list and the documents taken from it; each document opens in
// a window of its own, captioned with the medium's name and its own.
void TFrmParent::openMedium(const QString& file) {
  MediumOpenResult opened = openMediumFile(toFileName(file), mediumOptions());
  if (!opened.Medium) {
    ShowMessage(kCannotOpenMedium.arg(file, fromUtf8(opened.Error.Message)));
    return;
  }
  const std::shared_ptr<const QlMedium> shared(std::move(opened.Medium));
  const QlMedium& medium = *shared;
  // What the listing found wrong is said before the list, which lacks what it could not reach;
  // so is each entry of a zip that cannot be looked at, which may have been a document (a file
  // of a disk whose first blocks are lost is not said to be encrypted).
  QStringList problems;
  for (const std::string& problem : medium.problems()) problems << fromUtf8(problem);
  for (const MediumFile& entry : medium.files())
    if (entry.Sealed && medium.kind() == MediumKind::Zip) problems << kSealedEntry.arg(fromUtf8(entry.DisplayName));
  if (!problems.isEmpty()) ShowWarning(kMediumWarning.arg(file, problems.join(QStringLiteral("; "))));
  const std::vector<OfferedDocument> documents = MediumDocuments(shared, mediumOptions());
  if (documents.empty()) {
    ShowMessage(kNoDocuments.arg(file));
    return;
  }
  for (const OfferedDocument& document : ChooseMediumDocuments(QFileInfo(file).fileName(), documents)) {
    // Saved beside the medium under its own name, whatever folders of the zip it was in.
    const QString name = fromUtf8(document.Medium->files()[document.Index].DisplayName);
    newChild(MediumDocumentCaption(file, document.Name))
        ->LoadMediumDocument(file, name, document.Medium->read(document.Index));
  }
}

QString MediumDocumentCaption(const QString& medium, const QString& document) {
  return medium + QStringLiteral(": ") + document;
}

bool TFrmParent::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
    return TMdiFrame::eventFilter(watched, event);
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || (widget != this && !isAncestorOf(widget))) return TMdiFrame::eventFilter(watched, event);
  auto* drop = static_cast<QDropEvent*>(event);
  const QStringList files = localFiles(drop->mimeData());
  if (files.isEmpty()) return TMdiFrame::eventFilter(watched, event);
  drop->acceptProposedAction();
  if (type == QEvent::Drop) {
    // Once the drop has ended, so that the file manager is not kept waiting through a message.
    QTimer::singleShot(0, this, [this, files] { runGuarded([&] { OpenFiles(files); }); });
  }
  return true;
}

void TFrmParent::Tile1Click() { Tile(); }
void TFrmParent::Cascade1Click() { Cascade(); }
void TFrmParent::ArrangeAll1Click() { ArrangeIcons(); }

void TFrmParent::Exit1Click() { close(); }

void TFrmParent::Font1Click() {
  FontDialog1.Font = Font;
  if (FontDialog1.Execute()) Font = FontDialog1.Font;
}

void TFrmParent::Background1Click() {
  ColorDialog1.Color = DefaultBackground;
  if (ColorDialog1.Execute()) DefaultBackground = ColorDialog1.Color;
}

void TFrmParent::Contents1Click() { Application->HelpContents(); }

void TFrmParent::About1Click() {
  if (FrmAbout) FrmAbout->ShowModal();
}

void TFrmParent::MemoPrint1NewPage(TMemoPrint* Sender, int PageNumber, int TotalPages) {
  if (!printing_) return;  // no document window prints: the texts stay as they were
  ComposePageTexts(*Sender, printing_->heading, printing_->footing, PageNumber, TotalPages);
}

TDocumentDialogs TFrmParent::Dialogs() {
  return {SaveDialog1,         ExportDialog1,       LastExportFolder, PrintDialog1,
          PrintPreviewDialog1, PrinterSetupDialog1, FontDialog1,      ColorDialog1};
}

void TFrmParent::PrintFrom(const TPageTextSource& heading, const TPageTextSource& footing,
                           const std::function<void(TMemoPrint&)>& run) {
  // Also when the print fails: between prints no window's texts are used.
  struct Ending {
    std::optional<PrintSources>& printing;
    ~Ending() { printing.reset(); }
  } ending{printing_};
  printing_ = PrintSources{heading, footing};
  run(*MemoPrint1);
}

void TFrmParent::HeadersFooters1Click() {
  if (!FrmHeaders) return;
  ExchangeHeaderDefaults(*FrmHeaders, *this, *MemoPrint1);
}
