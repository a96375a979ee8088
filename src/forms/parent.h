#pragma once
// TFrmParent, the main window: the frame that holds the document windows, the menus, the
// dialogs every document window shares, and the defaults new document windows start from.
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <memory>
#include <optional>

#include "dialogs.h"
#include "document_host.h"
#include "font.h"
#include "header_defaults.h"
#include "mdi.h"
#include "memoprint.h"
#include "printer.h"
#include "registry.h"

class TFrmChild;

class TFrmParent : public TMdiFrame, public THeaderDefaults, public TDocumentHost {
  Q_OBJECT
 public:
  TFrmParent();
  ~TFrmParent() override;

  QMenu* File1;
  QAction* Open1;
  QAction* N1;
  QAction* Exit1;
  QMenu* Help1;
  QAction* Contents1;
  QAction* About1;
  TFileDialog OpenDialog1{TFileDialog::Kind::Open};
  QMenu* Window1;
  QAction* ArrangeAll1;
  QAction* Cascade1;
  QAction* Tile1;
  TFileDialog SaveDialog1{TFileDialog::Kind::Save};
  TPrinterSetupDialog PrinterSetupDialog1;
  TColorDialog ColorDialog1;
  TFontDialog FontDialog1;
  QMenu* Defaults1;
  QAction* Font1;
  QAction* Background1;
  TMemoPrint* MemoPrint1;
  TPrintDialog PrintDialog1;
  TPrintPreviewDialog PrintPreviewDialog1;
  TFileDialog ExportDialog1{TFileDialog::Kind::Save};
  // Where the last export went: the next one is proposed there.
  QString LastExportFolder;
  QAction* N2;
  QAction* HeadersFooters1;

  void About1Click();
  void Contents1Click();
  void Open1Click();
  void Tile1Click();
  void Cascade1Click();
  void ArrangeAll1Click();
  void Exit1Click();
  void FormClose();
  void FormShow();
  void Font1Click();
  void Background1Click();
  void MemoPrint1NewPage(TMemoPrint* Sender, int PageNumber, int TotalPages);
  void HeadersFooters1Click();
  // Whether the program may end: each document window's own question, in turn.
  bool CloseQuery();
  // Opens each file in a document window of its own, in order, exactly as Open does after its
  // dialog: the same messages for files that fail, and the open dialog then holds the last one.
  // For the files named on the command line, dropped on the window or chosen together.
  // An image of a QL medium, told by its content, lists its Quill documents to open instead.
  void OpenFiles(const QStringList& files);

  // The open settings key, from the load at the first show to the save at closing.
  std::unique_ptr<TRegistry> Registry;
  // The header and footer defaults are the THeaderDefaults base, set to their start values.
  // The text views of new document windows would be black under black letters with the
  // platform's 0, so new views start on the system's window colour.
  TColor DefaultBackground = clWindow;
  // The main window's own font: the default font of new text views. Kept as a description
  // and never set on the window itself, where Qt would spread it to the menus and children.
  TFont Font;

  // What the document windows are handed.
  const THeaderDefaults& HeaderDefaults() const override { return *this; }
  QString FileToOpen() const override { return OpenDialog1.FileName; }
  QMdiSubWindow* AddDocumentWindow(TMdiChild* window) override { return AddChild(window); }
  TDocumentDialogs Dialogs() override;
  TMemoPrint& MemoPrint() override { return *MemoPrint1; }
  void PrintFrom(const TPageTextSource& heading, const TPageTextSource& footing,
                 const std::function<void(TMemoPrint&)>& run) override;
  void OpenDocuments() override { Open1Click(); }
  void ExitProgram() override { Exit1Click(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // Files from a file manager, dropped anywhere on the main window, a document window's text
  // view included (which would otherwise take the names as text): each opens as with Open.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildMenus();
  void buildPrinting();
  // A new document window with the main window's font and background, as the current one.
  TFrmChild* newChild(const QString& caption);
  // Lists the Quill documents of the medium in image file `file` and opens the ones chosen.
  void openMedium(const QString& file);
  bool shown_ = false;
  // The heading and footing of the print that is running, from the document window that
  // prints, whichever window was opened last; none between prints.
  struct PrintSources {
    TPageTextSource heading, footing;
  };
  std::optional<PrintSources> printing_;
};

// The caption of a document window showing `document` of the medium in image file `medium`:
// "/home/me/disk.img: letter_doc".
QString MediumDocumentCaption(const QString& medium, const QString& document);

extern TFrmParent* FrmParent;
// The current document window: the one opened last. Guarded, so that it reads as null once
// that window has been closed and freed.
extern QPointer<TFrmChild> FrmChild;
