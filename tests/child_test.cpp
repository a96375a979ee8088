// The document window on a host of the test's own, without the main window: what it takes from
// its host (the defaults of its boxes, the file it shows, the shared dialogs and print component)
// and what it hands back (a print's heading and footing, the commands its menu repeats).
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "dialogs.h"
#include "document_host.h"
#include "mdi.h"
#include "memoprint.h"
#include "modal.h"
#include "printer.h"
#include "quill_fixture.h"

using namespace quill_fixture;
using namespace std::string_literals;

namespace {

// A main window reduced to what a document window is handed; it counts what comes back.
class Host : public TMdiFrame, public TDocumentHost {
 public:
  THeaderDefaults Defaults;
  QString File;
  TFileDialog SaveDialog{TFileDialog::Kind::Save};
  TFileDialog ExportDialog{TFileDialog::Kind::Save};
  QString LastExportFolder;
  TPrintDialog PrintDialog;
  TPrintPreviewDialog PrintPreviewDialog;
  TPrinterSetupDialog PrinterSetupDialog;
  TFontDialog FontDialog;
  TColorDialog ColorDialog;
  TMemoPrint* Print = new TMemoPrint(this);
  std::vector<std::pair<TPageTextSource, TPageTextSource>> PrintedFrom;
  int Opens = 0, Exits = 0;

  const THeaderDefaults& HeaderDefaults() const override { return Defaults; }
  QString FileToOpen() const override { return File; }
  QMdiSubWindow* AddDocumentWindow(TMdiChild* window) override { return AddChild(window); }
  TDocumentDialogs Dialogs() override {
    return {SaveDialog, ExportDialog, LastExportFolder, PrintDialog, PrintPreviewDialog, PrinterSetupDialog,
            FontDialog, ColorDialog};
  }
  TMemoPrint& MemoPrint() override { return *Print; }
  void PrintFrom(const TPageTextSource& heading, const TPageTextSource& footing,
                 const std::function<void(TMemoPrint&)>& run) override {
    PrintedFrom.emplace_back(heading, footing);
    run(*Print);
  }
  void OpenDocuments() override { ++Opens; }
  void ExitProgram() override { ++Exits; }
};

class Child : public testing::Test {
 protected:
  void SetUp() override { host.show(); }
  void TearDown() override {
    host.ClientArea()->closeAllSubWindows();
    QApplication::processEvents();
  }

  // A document window on `document`, as the main window opens one.
  TFrmChild* open(const std::string& bytes) {
    const std::string name = folder.file("memo_doc");
    writeFile(name, bytes);
    host.File = QString::fromStdString(name);
    auto* child = new TFrmChild(host);
    child->SetCaption(host.File);
    child->LoadQuillFile();
    return child;
  }

  TempDir folder;
  Host host;
};

TEST_F(Child, TheSixBoxesStartFromTheHostsDefaults) {
  THeaderDefaults none;
  none.AlwaysPrintHeaders = none.HeaderPageNumbers = none.HeaderTotalPages = false;
  THeaderDefaults all;
  all.FooterPageNumbers = all.FooterTotalPages = true;
  for (const THeaderDefaults& defaults : {none, all, THeaderDefaults{}}) {
    host.Defaults = defaults;
    const TFrmChild* child = open(quillDocument("Head", "Foot", "text\0"s));
    EXPECT_EQ(child->CbPrintHeader->Checked(), defaults.AlwaysPrintHeaders);
    EXPECT_EQ(child->CbHeadPage->Checked(), defaults.HeaderPageNumbers);
    EXPECT_EQ(child->CbHeadTotal->Checked(), defaults.HeaderTotalPages);
    EXPECT_EQ(child->CbPrintFooter->Checked(), defaults.AlwaysPrintFooters);
    EXPECT_EQ(child->CbFootPage->Checked(), defaults.FooterPageNumbers);
    EXPECT_EQ(child->CbFootTotal->Checked(), defaults.FooterTotalPages);
  }
}

// The window shows the host's file, and its print hands the host its own heading and footing
// and sets the host's print component up for its text.
TEST_F(Child, APrintHandsTheHostThisWindowsHeadingAndFooting) {
  TFrmChild* child = open(quillDocument("Head", "Foot", "one\0two\0"s));
  EXPECT_EQ(child->LabHeader->Caption(), QStringLiteral("Head"));
  EXPECT_EQ(child->MemMain->Lines().Count(), 2);
  child->CbFootPage->click();
  child->CbPrintHeader->click();
  EXPECT_FALSE(host.Print->PrintHeader);  // a click switches the host's component
  {
    modal::Script script;
    script.reject();  // the print dialog: nothing is printed
    child->Print3->trigger();
    EXPECT_EQ(script.unanswered(), 0);
  }
  ASSERT_EQ(host.PrintedFrom.size(), 1u);
  const auto& [heading, footing] = host.PrintedFrom[0];
  EXPECT_EQ(heading.Caption, QStringLiteral("Head"));
  EXPECT_TRUE(heading.PageNumbers && heading.TotalPages && !heading.Placeholder);
  EXPECT_EQ(footing.Caption, QStringLiteral("Foot"));
  EXPECT_TRUE(footing.PageNumbers);
  EXPECT_FALSE(footing.TotalPages);
  EXPECT_EQ(host.Print->Title, host.File);
  EXPECT_EQ(host.Print->MemoName, child->MemMain);
  EXPECT_FALSE(host.Print->PrintHeader);
  EXPECT_TRUE(host.Print->PrintFooter);
}

struct PrintSwitchCase {
  const char* name;
  bool THeaderDefaults::*always;
  TCheckBox* TFrmChild::*box;
  bool TMemoPrint::*printed;
};

// The host's print component follows the latest change of any window's "Print heading" and
// "Print footing" boxes, a new window's creation with its default on included; a window opened
// with its default off leaves it as it was.
TEST_F(Child, ThePrintSwitchesFollowTheLatestBoxChangeOfAnyWindow) {
  const PrintSwitchCase cases[] = {
      {"heading", &THeaderDefaults::AlwaysPrintHeaders, &TFrmChild::CbPrintHeader, &TMemoPrint::PrintHeader},
      {"footing", &THeaderDefaults::AlwaysPrintFooters, &TFrmChild::CbPrintFooter, &TMemoPrint::PrintFooter},
  };
  TMemoPrint& print = *host.Print;
  print.PrintHeader = print.PrintFooter = true;  // as the main window starts its component
  for (const PrintSwitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.Defaults.*c.always = false;
    const TFrmChild* quiet = open(quillDocument("H", "F", "x\0"s));
    EXPECT_FALSE((quiet->*c.box)->Checked());
    EXPECT_TRUE(print.*c.printed);

    host.Defaults.*c.always = true;
    TFrmChild* first = open(quillDocument("H", "F", "x\0"s));
    (first->*c.box)->click();
    EXPECT_FALSE(print.*c.printed);
    const TFrmChild* second = open(quillDocument("H", "F", "x\0"s));
    EXPECT_TRUE((second->*c.box)->Checked());
    EXPECT_TRUE(print.*c.printed);
    EXPECT_FALSE((first->*c.box)->Checked());
  }
}

// Open and Exit are the host's; print setup, font and background run the host's dialogs.
TEST_F(Child, TheMenuReachesTheHostsCommandsAndDialogs) {
  TFrmChild* child = open(quillDocument("Head", "Foot", "text\0"s));
  child->Open1->trigger();
  child->Exit1->trigger();
  EXPECT_EQ(host.Opens, 1);
  EXPECT_EQ(host.Exits, 1);
  modal::Script script;
  script.reject().reject().reject();
  child->Printsetup1->trigger();
  child->Font1->trigger();
  child->Background1->trigger();
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(script.seen().size(), 3u);
}

}  // namespace
