#pragma once
// TFrmChild, a document window: the header and footer of one Quill document in two labels, its
// text in an editable view between them, six check boxes for the printed heading and footing,
// and a menu merged into the main window's bar while it is the current one.
#include <QAction>
#include <QMenu>
#include <functional>
#include <optional>

#include "composition.h"
#include "controls.h"
#include "dialogs.h"
#include "mdi.h"
#include "memo.h"
#include "memoprint.h"
#include "page_layout.h"
#include "ql_medium.h"
#include "quill_document.h"

struct OutputFormat;
class PageView;
class QStackedWidget;
class QuillReader;
class TDocumentHost;

class TFrmChild : public TMdiChild {
  Q_OBJECT
 public:
  // Builds the window, sets its check boxes from the host's defaults and shows it as the
  // active document window of the host.
  explicit TFrmChild(TDocumentHost& host);

  TMemo* MemMain;
  QMenu* File2;
  QAction* Open1;
  QAction* N1;
  QAction* Exit1;
  QAction* Saveas3;
  QAction* Close3;
  QAction* Print3;
  QAction* Printlaidout1;
  QAction* Printpreview1;
  QAction* Printpreviewlaidout1;
  QAction* N2;
  QAction* N3;
  QMenu* Export1;
  QAction* Printsetup1;
  TPanel* Panel1;
  TLabel* LabHeader;
  TPanel* Panel2;
  TLabel* Label3;
  TLabel* LabFooter;
  QMenu* Options1;
  QAction* Font1;
  QAction* Background1;
  TCheckBox* CbHeadPage;
  TCheckBox* CbHeadTotal;
  TLabel* Label1;
  TCheckBox* CbFootPage;
  TCheckBox* CbFootTotal;
  TCheckBox* CbPrintHeader;
  TCheckBox* CbPrintFooter;
  // The View menu: the text (the default, editable) or the laid-out pages, and find in either.
  QMenu* View1;
  QAction* Astext1;
  QAction* Aslaidout1;
  QAction* Find1;
  QAction* Findnext1;
  PageView* PageView1;

  void Open1Click();
  void Exit1Click();
  void Close3Click();
  void Saveas3Click();
  void Print3Click();
  void Printlaidout1Click();
  void Printpreview1Click();
  void Printpreviewlaidout1Click();
  void Printsetup1Click();
  void LabFooterDblClick(QObject* sender);
  void Font1Click();
  void Background1Click();
  void CbPrintHeaderClick();
  void CbPrintFooterClick();
  void Astext1Click();
  void Aslaidout1Click();
  void Find1Click();
  void Findnext1Click();

  void LoadQuillFile();
  // Shows document `name` of the medium in the image file `medium`, from the bytes read from
  // it, as LoadQuillFile shows a file; a document that could not be read whole is said as a
  // file that cannot be read is, and the window stays empty.
  void LoadMediumDocument(const QString& medium, const QString& name, MediumReadResult read);

  // What the labels and boxes say about the printed heading and footing.
  TPageTextSource HeadingSource() const;
  TPageTextSource FootingSource() const;

  // Whether the window may close: true when its text was not changed since it was opened or
  // saved, or when the user saved it or let the changes go; false on Cancel or a save that
  // did not happen.
  bool CloseQuery();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  TDocumentHost& host_;
  bool saveText();
  TFileDialog::Refusal overDocument() const;
  void printFromHere(const std::function<void(TMemoPrint&)>& run);
  void printLaidOut(const QuillDocument& document);
  bool mayUseQuillFile(const QString& question) const;
  std::optional<QuillDocument> readDocument(Paper paper) const;
  void exportAs(const OutputFormat& format);
  bool exportText(const QString& fileName);
  void warnOfMissingText(const TQuillDocument& document) const;
  void showDocument(QuillReader& reader, std::size_t size);
  // Reads the document again up to where its paragraphs end, past a text end that stops short
  // of them, as the user chose in the warning; the prints and exports take that text too.
  void showWholeText(std::size_t size);
  // A reader of the window's document from its file or its medium's bytes (`bytes`), as far as
  // the window reads its text.
  void openAgain(std::optional<QuillReader>& opened, MemorySource& bytes) const;
  bool wholeText_ = false;
  // The file the window's document came from: the Quill file, or the medium that holds it.
  QString sourceFile() const;
  // The name the document would have as a file of its own: its Quill file's, or its name on the
  // medium beside the medium, so that what is written from it is proposed there.
  QString documentFileName() const;
  // For a document of a medium: the image file, and the document's bytes, which the laid-out
  // print and the exports read again. Empty for a Quill file.
  QString medium_;
  QString documentName_;
  std::vector<unsigned char> documentBytes_;
  std::string_view documentBytes() const;
  // Whether the text was changed since the document was opened, saved or not.
  bool changedSinceOpened_ = false;
  // The reader's captions for a document without a header or footer ("No header"), while the
  // labels show them; empty for a caption the document has.
  QString headerPlaceholder_;
  QString footerPlaceholder_;
  void buildMenu();
  void buildViewMenu();
  void buildPanels();
  QStackedWidget* views_;
  QString findText_;  // what Find looked for last
};
