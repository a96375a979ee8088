#pragma once
// What a document window needs of the main window that holds it. The main window owns the print
// component, the dialogs every document window shares and the defaults a new one starts from; a
// document window is handed them through this and knows nothing else of the main window, so that
// it can be read, and tested, alone.
#include <QString>
#include <functional>

#include "composition.h"
#include "header_defaults.h"

class QMdiSubWindow;
class TColorDialog;
class TFileDialog;
class TFontDialog;
class TMdiChild;
class TMemoPrint;
class TPrintDialog;
class TPrintPreviewDialog;
class TPrinterSetupDialog;

// The dialogs every document window shares, so that each opens where the last one left off.
struct TDocumentDialogs {
  TFileDialog& Save;
  TFileDialog& Export;
  QString& LastExportFolder;  // where the last export went: the next one is proposed there
  TPrintDialog& Print;
  TPrintPreviewDialog& PrintPreview;
  TPrinterSetupDialog& PrinterSetup;
  TFontDialog& Font;
  TColorDialog& Color;
};

class TDocumentHost {
 public:
  virtual ~TDocumentHost() = default;

  // The defaults a new document window's six boxes start from.
  virtual const THeaderDefaults& HeaderDefaults() const = 0;
  // The file a new document window shows: the one the open dialog holds.
  virtual QString FileToOpen() const = 0;
  // Shows the window among the document windows, as the active one.
  virtual QMdiSubWindow* AddDocumentWindow(TMdiChild* window) = 0;
  virtual TDocumentDialogs Dialogs() = 0;
  // The print component, which follows the "Print heading" and "Print footing" boxes last clicked.
  virtual TMemoPrint& MemoPrint() = 0;
  // Runs `run` with the print component, each page's heading and footing made from these.
  virtual void PrintFrom(const TPageTextSource& heading, const TPageTextSource& footing,
                         const std::function<void(TMemoPrint&)>& run) = 0;
  // The main window's Open and Exit, which a document window's File menu repeats.
  virtual void OpenDocuments() = 0;
  virtual void ExitProgram() = 0;
};
