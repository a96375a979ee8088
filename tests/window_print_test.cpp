// Printing from the document windows as a user does: File, Print with the print dialog answered
// by a script that sends the job to a PDF file, which poppler-utils read back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QTest>
#include <cstdlib>
#include <map>
#include <unistd.h>

#include "utf8.h"
#include "application.h"
#include "child.h"
#include "cursor.h"
#include "headers.h"
#include "parent.h"
#include "laid_out_pages.h"
#include "page_painting.h"
#include "pdf_helpers.h"
#include "quill_document.h"
#include "window_helpers.h"

using namespace testing_windows;
using namespace testing_pdf;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

const QString kFile = QStringLiteral("&File");
const QString kDefaults = QStringLiteral("&Defaults");
const QString kOptions = QStringLiteral("&Options");
const QString kPrintItem = QStringLiteral("&Print ...");
const QString kLaidOutItem = QStringLiteral("Print &as laid out...");
const QString kPreviewItem = QStringLiteral("Print pre&view...");
const QString kLaidOutPreviewItem = QStringLiteral("Print preview as laid o&ut...");
constexpr int kTitleLength = 31;

// A Quill body of `count` short paragraphs, "Line0001" onwards, each one display line.
std::string numberedLines(int count) {
  std::string body;
  for (int i = 1; i <= count; ++i)
    body += QStringLiteral("Line%1").arg(i, 4, 10, QLatin1Char('0')).toStdString() + '\0';
  return body;
}

QStringList texts(const std::vector<Row>& page) {
  QStringList out;
  for (const Row& row : page) out << row.text;
  return out;
}

class WindowPrint : public WindowTest {
 protected:
  std::string folderName() const override { return "pxp-" + std::to_string(::getpid()); }

  void SetUp() override {
    QPrinter& device = Printer().Device();
    device.setOutputFormat(QPrinter::PdfFormat);
    device.setPageSize(QPageSize(QPageSize::A4));
    device.setPageOrientation(QPageLayout::Portrait);
    WindowTest::SetUp();
    FrmHeaders = new TFrmHeaders();
  }
  void TearDown() override {
    delete FrmHeaders;
    FrmHeaders = nullptr;
    WindowTest::TearDown();
    SetScreenCursor(TCursor::Default);
  }

  TFrmChild* open(const std::string& name, const std::string& bytes) {
    writeFile(dir / name, bytes);
    return openExisting(dir / name);
  }

  // Opens a file through File, Open, in a window of a fixed size, so that its wrapping is known.
  TFrmChild* openExisting(const fs::path& path) {
    TFrmChild* child = WindowTest::openExisting(path);
    child->SubWindow()->showNormal();
    child->SubWindow()->resize(500, 400);
    QApplication::processEvents();
    return child;
  }

  // File, Print in `window`, made the active one, printed to a new PDF file; its name.
  QString printFrom(TFrmChild* window) {
    parent->ClientArea()->setActiveSubWindow(window->SubWindow());
    const QString pdf = qpath(dir / ("print" + std::to_string(++prints) + ".pdf"));
    modal::Script script;
    script.then(printTo(pdf));
    EXPECT_TRUE(choose(*parent, kFile, kPrintItem));
    EXPECT_EQ(script.remaining(), 0);
    EXPECT_EQ(script.unanswered(), 0);
    return pdf;
  }

  // Body lines on a page in `font` (as a font dialog shows it), with the heading, the footing
  // and their gaps printed.
  static int bodyLinesPerPage(const TFont& font) {
    Printer().SetCanvasFont(font);
    return Printer().PageHeight() / Printer().TextHeight(QStringLiteral("X")) - 4;
  }

  // The printable area in points, as the PDF measures it.
  static QRectF paintRect() { return Printer().Device().pageLayout().paintRect(QPageLayout::Point); }

  int prints = 0;
};

// With the default alignments the heading stands at the right on odd pages and at the left on
// even ones; the body is the view's display lines, each page's share on that page.
TEST_F(WindowPrint, ACorpusDocumentPrintsFromItsWindowPageByPage) {
  const fs::path file = fs::path(PLAINTEX_CORPUS) / "libC68.doc";
  if (!fs::exists(file)) GTEST_SKIP() << "no corpus at " << PLAINTEX_CORPUS;
  TFrmChild* child = openExisting(file);
  const QStringList view = lines(child);
  const int body = bodyLinesPerPage(shownFont(*parent, kOptions));
  const int pages = (int(view.size()) + body - 1) / body;
  ASSERT_GT(pages, 2);

  const QString pdf = printFrom(child);

  EXPECT_EQ(pdfInfo(pdf, "Pages"), QString::number(pages));
  EXPECT_EQ(pdfInfo(pdf, "Title"), child->Caption().left(kTitleLength));
  const auto rows = pdfRows(pdf);
  ASSERT_EQ(int(rows.size()), pages);
  const QRectF area = paintRect();
  // pdftotext joins the words of a line with single blanks.
  const QString heading = child->LabHeader->Caption().simplified();
  const QString footing = child->LabFooter->Caption().simplified();
  for (int p = 0; p < pages; ++p) {
    SCOPED_TRACE(p + 1);
    const auto& page = rows[std::size_t(p)];
    ASSERT_GE(page.size(), 3u);
    EXPECT_EQ(withoutLigatures(page.front().text),
              heading + QStringLiteral(" Page %1 of %2").arg(p + 1).arg(pages));
    // Its footer's "nnn" is each page's own number.
    ASSERT_TRUE(footing.contains(QStringLiteral("nnn")));
    EXPECT_EQ(withoutLigatures(page.back().text),
              QString(footing).replace(QStringLiteral("nnn"), QString::number(p + 1)));
    if (p % 2 == 0)
      EXPECT_NEAR(page.front().xMax, area.right(), 1.5);
    else
      EXPECT_NEAR(page.front().xMin, area.left(), 1.0);
    QString printed, expected;
    for (std::size_t r = 1; r + 1 < page.size(); ++r) printed += page[r].text;
    for (int i = p * body; i < std::min(int(view.size()), (p + 1) * body); ++i) expected += view[i];
    EXPECT_EQ(comparable(printed), comparable(expected));
  }
}

// File, Print setup chooses the paper and orientation of the next print, with the PDF printer
// too, and says nothing on standard error.
TEST_F(WindowPrint, PrintSetupChoosesThePaperOfTheNextPrintQuietly) {
  TFrmChild* child = open("a_doc", quillDocument("Head", "Foot", "x\0"s));
  modal::Script script;
  script.then([](QDialog& d) {
    auto& dialog = dynamic_cast<PageSetupDialog&>(d);
    dialog.paper->setCurrentIndex(dialog.paper->findText(QPageSize::name(QPageSize::Letter)));
    dialog.landscape->setChecked(true);
    return int(QDialog::Accepted);
  });
  testing::internal::CaptureStderr();
  ASSERT_TRUE(choose(*parent, kFile, QStringLiteral("Print se&tup ...")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(pdfInfo(printFrom(child), "Page size"), QStringLiteral("792 x 612 pts (letter)"));
}

// With page numbers on in the defaults, a footer that numbers its pages itself ("Page: nnn") is
// not followed by the footing's page number again; the total follows it.
TEST_F(WindowPrint, ACaptionWithItsOwnPageNumberIsNotNumberedTwice) {
  const fs::path file = fs::path(PLAINTEX_CORPUS) / "libC68.doc";
  if (!fs::exists(file)) GTEST_SKIP() << "no corpus at " << PLAINTEX_CORPUS;
  setHeaderDefaults(*parent, [](TFrmHeaders& dialog) {
    for (TCheckBox* box : {dialog.CbFootPage, dialog.CbFootTotal}) {
      if (!box->Checked()) box->click();
      EXPECT_TRUE(box->Checked());
    }
  });
  TFrmChild* child = openExisting(file);
  ASSERT_TRUE(child->CbFootPage->Checked());
  const QString footing = child->LabFooter->Caption().simplified();
  ASSERT_TRUE(footing.endsWith(QStringLiteral("Page: nnn")));
  const auto rows = pdfRows(printFrom(child));
  ASSERT_GT(rows.size(), 2u);
  for (std::size_t p = 0; p < rows.size(); ++p) {
    SCOPED_TRACE(p + 1);
    EXPECT_EQ(withoutLigatures(rows[p].back().text),
              QString(footing).replace(QStringLiteral("nnn"), QString::number(p + 1)) +
                  QStringLiteral(" of %1").arg(rows.size()));
  }
}

// A maximised window on a wide screen: its display lines are wider than the page, and each
// prints as several lines within it, every word of the document on the pages in order.
TEST_F(WindowPrint, AWideWindowPrintsEveryWordWithinThePage) {
  const fs::path file = fs::path(PLAINTEX_CORPUS) / "libC68.doc";
  if (!fs::exists(file)) GTEST_SKIP() << "no corpus at " << PLAINTEX_CORPUS;
  TFrmChild* child = openExisting(file);
  child->SubWindow()->resize(1250, 700);
  QApplication::processEvents();
  const QStringList view = lines(child);
  const QRectF area = paintRect();

  const auto rows = pdfRows(printFrom(child));

  const int body = bodyLinesPerPage(shownFont(*parent, kOptions));
  int printedLines = 0;
  QString printed;
  for (const auto& page : rows) {
    ASSERT_GE(page.size(), 2u);
    for (std::size_t r = 1; r + 1 < page.size(); ++r, ++printedLines) {
      EXPECT_LE(page[r].xMax, area.right() + 0.5) << page[r].text.toStdString();
      printed += page[r].text;
    }
  }
  EXPECT_EQ(comparable(printed), comparable(view.join(QString())));
  // More printed lines than display lines: the pages hold them, not the window's width.
  EXPECT_GT(int(rows.size()), (int(view.size()) + body - 1) / body);
}

// A print to a PDF file proposes the document's name: beside the document the first time, then
// in the folder of the last PDF printed.
TEST_F(WindowPrint, APdfIsProposedUnderTheDocumentsName) {
  TFrmChild* first = open("alpha_doc", quillDocument("H", "F", "x\0"s));
  TFrmChild* second = open("beta.doc", quillDocument("H", "F", "y\0"s));
  const fs::path elsewhere = dir / "prints";
  fs::create_directories(elsewhere);
  struct Step {
    TFrmChild* window;
    fs::path proposed;
    fs::path chosen;
  };
  const Step steps[] = {
      {first, dir / "alpha.pdf", elsewhere / "mine.pdf"},
      {second, elsewhere / "beta.pdf", elsewhere / "beta.pdf"},
      {first, elsewhere / "alpha.pdf", elsewhere / "alpha.pdf"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.proposed.string());
    parent->ClientArea()->setActiveSubWindow(step.window->SubWindow());
    QString proposed;
    modal::Script script;
    script.then([&](QDialog& dialog) {
      QPrinter* printer = dynamic_cast<QPrintDialog&>(dialog).printer();
      proposed = printer->outputFileName();
      printer->setOutputFileName(qpath(step.chosen));
      return int(QDialog::Accepted);
    });
    ASSERT_TRUE(choose(*parent, kFile, kPrintItem));
    EXPECT_EQ(proposed, qpath(step.proposed));
    EXPECT_TRUE(fs::exists(step.chosen));
  }
}

// Each print takes the text, the labels, the page-number boxes and the file name of the window
// whose Print was chosen, not of the first window opened or the one opened last.
TEST_F(WindowPrint, EachWindowPrintsItsOwnTextHeadingAndTitle) {
  TFrmChild* older = open("alpha_doc", quillDocument("Alpha", "Foot A", "alpha one\0alpha two\0"s));
  older->CbHeadTotal->SetChecked(false);
  TFrmChild* newer = open("beta_doc", quillDocument("Beta", "Foot B", "beta one\0"s));
  ASSERT_NE(older->Caption().left(kTitleLength), newer->Caption().left(kTitleLength));

  const auto expectPrint = [&](TFrmChild* window, const QStringList& printed) {
    const QString title = window->Caption().left(kTitleLength);
    const QString pdf = printFrom(window);
    EXPECT_EQ(pdfInfo(pdf, "Title"), title);
    const auto rows = pdfRows(pdf);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(texts(rows[0]), printed);
  };
  expectPrint(newer, {"Beta Page 1 of 1", "beta one", "Foot B"});
  expectPrint(older, {"Alpha Page 1", "alpha one", "alpha two", "Foot A"});
  // With the window that printed last gone, the other still prints its own text.
  older->Close();
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(parent->Children().size(), 1u);
  expectPrint(newer, {"Beta Page 1 of 1", "beta one", "Foot B"});
}

struct SwitchPrintCase {
  const char* name;
  int window;  // 0 the first window, whose footing box is cleared; 1 the second, heading cleared
  QStringList printed;
};

// The boxes of the printing window decide, although the other window's box changed last.
TEST_F(WindowPrint, ThePrintingWindowsBoxesDecideOnHeadingAndFooting) {
  TFrmChild* windows[] = {open("a_doc", quillDocument("Head A", "Foot A", "a\0"s)),
                          open("b_doc", quillDocument("Head B", "Foot B", "b\0"s))};
  windows[0]->CbPrintFooter->click();
  windows[1]->CbPrintHeader->click();
  // Each window shows its own boxes, the one clicked cleared and the other still checked.
  ASSERT_TRUE(windows[0]->CbPrintHeader->Checked());
  ASSERT_FALSE(windows[0]->CbPrintFooter->Checked());
  ASSERT_FALSE(windows[1]->CbPrintHeader->Checked());
  ASSERT_TRUE(windows[1]->CbPrintFooter->Checked());
  const SwitchPrintCase cases[] = {
      {"first: heading only", 0, {"Head A Page 1 of 1", "a"}},
      {"second: footing only", 1, {"b", "Foot B"}},
  };
  const QRectF area = paintRect();
  for (const SwitchPrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = pdfRows(printFrom(windows[c.window]));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(texts(rows[0]), c.printed);
    // Without a heading the body begins at the top of the page.
    EXPECT_NEAR(rows[0].front().yMin, area.top(), 1.0);
  }
}

struct SwitchDefaultCase {
  const char* name;
  TCheckBox* TFrmHeaders::*always;  // its "Always print" box in Headers & Footers
  TCheckBox* TFrmChild::*box;
  QString line;  // what the box prints
};

// A window opens with its box as the default in Headers & Footers has it; a click in one window
// changes that window's box and print alone, and a window opened later leaves the others' boxes
// and prints as they were.
TEST_F(WindowPrint, PrintBoxesFollowTheDefaultsAsWindowsOpenAndBoxesChange) {
  const SwitchDefaultCase cases[] = {
      {"heading", &TFrmHeaders::CbPrintHeaders, &TFrmChild::CbPrintHeader, "H Page 1 of 1"},
      {"footing", &TFrmHeaders::CbPrintFooters, &TFrmChild::CbPrintFooter, "F"},
  };
  for (const SwitchDefaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto setAlways = [&](bool always) {
      setHeaderDefaults(*parent, [&](TFrmHeaders& dialog) {
        if ((dialog.*c.always)->Checked() != always) (dialog.*c.always)->click();
      });
    };
    const auto printsLine = [&](TFrmChild* window) {
      const auto rows = pdfRows(printFrom(window));
      return rows.size() == 1 && texts(rows[0]).contains(c.line);
    };
    setAlways(false);
    TFrmChild* quiet = open("a_doc", quillDocument("H", "F", "x\0"s));
    EXPECT_FALSE((quiet->*c.box)->Checked());
    EXPECT_FALSE(printsLine(quiet));

    setAlways(true);
    TFrmChild* first = open("b_doc", quillDocument("H", "F", "x\0"s));
    EXPECT_TRUE(printsLine(first));
    (first->*c.box)->click();
    EXPECT_FALSE(printsLine(first));
    TFrmChild* second = open("c_doc", quillDocument("H", "F", "x\0"s));
    EXPECT_TRUE((second->*c.box)->Checked());
    EXPECT_TRUE(printsLine(second));
    EXPECT_FALSE((first->*c.box)->Checked());
    EXPECT_FALSE(printsLine(first));
    EXPECT_FALSE(printsLine(quiet));
  }
}

struct NoPrintCase {
  const char* name;
  bool accepted;
  QString message;  // in the exception box; none when empty
  TCursor cursorBefore;
};

// A cancelled dialog does nothing at all, not even to the cursor; a file that cannot be written
// is an error in the exception box, after which the hourglass is gone.
TEST_F(WindowPrint, APrintThatDoesNotHappenWritesNoFile) {
  TFrmChild* child = open("a_doc", quillDocument("H", "F", "x\0"s));
  const QString missing = qpath(dir / "no such folder" / "print.pdf");
  const NoPrintCase cases[] = {
      {"cancelled", false, {}, TCursor::HourGlass},
      {"missing folder", true, "Cannot print to the PDF file " + missing + ".", TCursor::Default},
  };
  for (const NoPrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString configured = qpath(dir / "configured.pdf");
    Printer().Device().setOutputFileName(configured);
    SetScreenCursor(c.cursorBefore);
    parent->ClientArea()->setActiveSubWindow(child->SubWindow());
    SeenBox box;
    modal::Script script;
    if (c.accepted)
      script.then(printTo(missing)).then(recordBox(box));
    else
      script.reject();
    ASSERT_TRUE(choose(*parent, kFile, kPrintItem));
    EXPECT_EQ(script.remaining(), 0);
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_EQ(box.text, c.message);
    if (!c.message.isEmpty()) {
      EXPECT_EQ(box.icon, QMessageBox::Critical);
      EXPECT_EQ(box.title, "Plaintex 2");
    }
    EXPECT_EQ(ScreenCursor(), c.cursorBefore);
    EXPECT_FALSE(Printer().Printing());
    EXPECT_FALSE(QFile::exists(configured));
    EXPECT_FALSE(QFile::exists(missing));
    SetScreenCursor(TCursor::Default);
  }
}

struct AlignmentDialogCase {
  const char* name;
  bool ok;
  int headerAlignment;  // the default afterwards
  bool secondPageHeadingAtRight;
};

// The heading's choice "Right - all pages" reaches the print only through OK; the footing keeps
// its left and right either way.
TEST_F(WindowPrint, TheHeadersAndFootersDialogAlignsTheNextPrintOnlyOnOk) {
  const int body = bodyLinesPerPage(shownFont(*parent, kDefaults));
  TFrmChild* child = open("a_doc", quillDocument("Head", "Foot", numberedLines(body + 1)));
  const AlignmentDialogCase cases[] = {
      {"Cancel", false, 3, false},
      {"OK", true, 2, true},
  };
  const QRectF area = paintRect();
  for (const AlignmentDialogCase& c : cases) {
    SCOPED_TRACE(c.name);
    modal::Script script;
    script.then([&](QDialog& d) {
      TRadioGroup* group = dynamic_cast<TFrmHeaders&>(d).RgHeadAlign;
      for (int i = 0; i < group->Count(); ++i)
        if (group->Item(i)->text() == QStringLiteral("Right - all pages")) group->Item(i)->click();
      return int(c.ok ? QDialog::Accepted : QDialog::Rejected);
    });
    ASSERT_TRUE(choose(*parent, kDefaults, QStringLiteral("&Headers && Footers ...")));
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_EQ(headerAlignmentShown(*parent), c.headerAlignment);

    const auto rows = pdfRows(printFrom(child));
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& page : rows) ASSERT_GE(page.size(), 3u);
    EXPECT_NEAR(rows[0].front().xMax, area.right(), 1.5);
    if (c.secondPageHeadingAtRight)
      EXPECT_NEAR(rows[1].front().xMax, area.right(), 1.5);
    else
      EXPECT_NEAR(rows[1].front().xMin, area.left(), 1.0);
    EXPECT_NEAR(rows[0].back().xMax, area.right(), 1.5);
    EXPECT_NEAR(rows[1].back().xMin, area.left(), 1.0);
  }
}

struct LabelPrintCase {
  const char* name;
  TLabel* TFrmChild::*clicked;
  QString typed;
  QStringList printed;
};

TEST_F(WindowPrint, ALabelEditedByDoubleClickShowsInTheNextPrint) {
  const LabelPrintCase cases[] = {
      {"header label", &TFrmChild::LabHeader, "Quarterly", {"Quarterly Page 1 of 1", "x", "Foot"}},
      {"Footer : label", &TFrmChild::Label3, "Draft", {"Head Page 1 of 1", "x", "Draft"}},
  };
  for (const LabelPrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFrmChild* child = open("a_doc", quillDocument("Head", "Foot", "x\0"s));
    modal::Script script;
    script.then([&](QDialog& d) {
      d.findChild<QLineEdit*>()->setText(c.typed);
      return int(QDialog::Accepted);
    });
    QTest::mouseDClick(child->*c.clicked, Qt::LeftButton);
    EXPECT_EQ(script.unanswered(), 0);
    const auto rows = pdfRows(printFrom(child));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(texts(rows[0]), c.printed);
  }
}

struct HeadingCase {
  const char* name;
  std::string header, footer;  // as the document holds them
  QString typedHeader;         // typed into the header label first, when not empty
  QStringList headings, footings;  // of pages 1 and 2; an empty one prints nothing
};

// A document without a header or footer prints no "No header": only the page part. "nnn" is the
// page's own number, which the page-number box does not repeat.
TEST_F(WindowPrint, HeadingsShowNoPlaceholderAndNumberEachPage) {
  const int body = bodyLinesPerPage(shownFont(*parent, kDefaults));
  const HeadingCase cases[] = {
      {"no header or footer", "", "", {}, {"Page 1 of 2", "Page 2 of 2"}, {"", ""}},
      {"page nnn", "Report", "- page nnn -", {},
       {"Report Page 1 of 2", "Report Page 2 of 2"}, {"- page 1 -", "- page 2 -"}},
      {"nnn in the header", "Vol 3, nnn", "", {},
       {"Vol 3, 1 of 2", "Vol 3, 2 of 2"}, {"", ""}},
      {"a header typed in", "", "", "Mine nnn", {"Mine 1 of 2", "Mine 2 of 2"},
       {"", ""}},
  };
  for (const HeadingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFrmChild* child = open("a_doc", quillDocument(c.header, c.footer, numberedLines(body + 1)));
    if (!c.typedHeader.isEmpty()) {
      modal::Script script;
      script.then([&](QDialog& d) {
        d.findChild<QLineEdit*>()->setText(c.typedHeader);
        return int(QDialog::Accepted);
      });
      QTest::mouseDClick(child->LabHeader, Qt::LeftButton);
      EXPECT_EQ(script.unanswered(), 0);
    }
    const auto rows = pdfRows(printFrom(child));
    ASSERT_EQ(rows.size(), 2u);
    for (int p = 0; p < 2; ++p) {
      SCOPED_TRACE(p + 1);
      const QStringList printed = texts(rows[std::size_t(p)]);
      QStringList expected{c.headings[p]};
      if (p == 0)
        for (int i = 1; i <= body; ++i) expected << QStringLiteral("Line%1").arg(i, 4, 10, QLatin1Char('0'));
      else
        expected << QStringLiteral("Line%1").arg(body + 1, 4, 10, QLatin1Char('0'));
      if (!c.footings[p].isEmpty()) expected << c.footings[p];
      EXPECT_EQ(printed, expected);
    }
    child->Close();
    QApplication::processEvents();
  }
}

// The QL's characters of the document and characters typed in any script reach the page.
TEST_F(WindowPrint, QlCharactersAndTypedCharactersArePrinted) {
  TFrmChild* child = open("a_doc", quillDocument("Caf\x83 \x60" "5", "\xB0\xB1", "co\x9Ct\0"s));
  QTextCursor cursor = child->MemMain->textCursor();
  cursor.movePosition(QTextCursor::End);
  child->MemMain->setTextCursor(cursor);
  typeText(child->MemMain, QString::fromUtf8("ĉ α"));
  const auto rows = pdfRows(printFrom(child));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(texts(rows[0]), (QStringList{QString::fromUtf8("Café £5 Page 1 of 1"), QString::fromUtf8("coßt"),
                                         QString::fromUtf8("ĉ α"), QString::fromUtf8("µπ")}));
}

// --- the laid-out print and the previews ---

// A print preview answer: the number of pages it shows, then the preview closed, or its own
// Print button pressed.
modal::Answer previewPages(int& pages, bool print = false) {
  return [&pages, print](QDialog& dialog) {
    auto* preview = dialog.findChild<QPrintPreviewWidget*>();
    preview->updatePreview();
    pages = preview->pageCount();
    if (!print) return int(QDialog::Rejected);
    for (QAction* action : dialog.findChildren<QAction*>())
      if (action->text() == QCoreApplication::translate("QPrintPreviewDialog", "Print")) action->trigger();
    return dialog.result();
  };
}

class LaidOutPrint : public WindowPrint {
 protected:
  // `item` in `window`, the print dialog answered into a new PDF file; its name.
  QString printLaidOut(TFrmChild* window, modal::Script& script) {
    parent->ClientArea()->setActiveSubWindow(window->SubWindow());
    const QString pdf = qpath(dir / ("laid" + std::to_string(++prints) + ".pdf"));
    script.then(printTo(pdf));
    EXPECT_TRUE(choose(*parent, kFile, kLaidOutItem));
    EXPECT_EQ(script.remaining(), 0);
    EXPECT_EQ(script.unanswered(), 0);
    return pdf;
  }
};

// The Quill document's own pages, from its own file: every word of its text between each page's
// header and footer, each section that starts a page at the top of its page, every footer with
// its page's number, the lines where the layout puts them on the paper; the view's wrapping
// and the printer's margins change nothing.
TEST_F(LaidOutPrint, ACorpusDocumentPrintsItsOwnPages) {
  const fs::path file = fs::path(PLAINTEX_CORPUS) / "libC68.doc";
  if (!fs::exists(file)) GTEST_SKIP() << "no corpus at " << PLAINTEX_CORPUS;
  TFrmChild* child = openExisting(file);
  QuillDocumentResult read = ReadQuillDocument(file.string());
  ASSERT_EQ(read.ErrorMessage, "");
  const QuillDocument& document = read.Document;
  const PageFrame frame(Paper::A4, document);
  const PageFonts fonts(frame, Face{});
  const std::size_t expectedPages = layOutPages(document, frame, fonts.measure()).size();

  modal::Script script;
  const QString pdf = printLaidOut(child, script);

  EXPECT_EQ(pdfInfo(pdf, "Page size"), QStringLiteral("595 x 842 pts (A4)"));
  EXPECT_EQ(pdfInfo(pdf, "Title"), child->Caption().left(kTitleLength));
  const auto pages = pdfWords(pdf);
  ASSERT_EQ(pages.size(), expectedPages);
  QString body;
  std::vector<QString> firstLines;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const auto rows = rowsByTop(pages[i]);
    ASSERT_GE(rows.size(), 3u);
    const auto first = std::next(rows.begin()), footer = std::prev(rows.end());
    EXPECT_EQ(footer->second.back().text.toInt(), document.Layout.FirstPageNumber + int(i));
    EXPECT_NEAR(footer->second.front().yMin, frame.rowY(frame.footerRow()), frame.lineHeight());
    EXPECT_NEAR(first->second.front().yMin, frame.rowY(frame.bodyFirstRow()), frame.lineHeight());
    QString line;
    for (const Row& word : first->second) line += word.text;
    firstLines.push_back(comparable(line));
    for (auto row = first; row != footer; ++row)
      for (const Row& word : row->second) body += word.text;
  }
  std::string text;
  std::vector<QString> titles;
  for (const Paragraph& paragraph : document.Paragraphs) {
    text += plainText(paragraph.Runs);
    if (paragraph.PageBreakBefore && !paragraph.Runs.empty())
      titles.push_back(comparable(QString::fromStdString(plainText(paragraph.Runs)).remove(QChar(0xAD))));
  }
  QString expected = comparable(QString::fromStdString(text).remove(QChar(0xAD)));
  EXPECT_EQ(comparable(body).remove(QLatin1Char('-')), expected.remove(QLatin1Char('-')));
  ASSERT_GE(titles.size(), 5u);
  for (const QString& title : titles)
    EXPECT_NE(std::find(firstLines.begin(), firstLines.end(), title), firstLines.end()) << title.toStdString();
  // The text print's margins and orientation are its own again.
  EXPECT_FALSE(Printer().Device().fullPage());
  EXPECT_EQ(Printer().Device().pageLayout().orientation(), QPageLayout::Portrait);
}

// Sub- and superscripts at full pitch, as Quill's printer set them: each character a column, its
// smaller glyph centred in it, so that the typefaces document's columns 14, 29 and 49 hold and
// every character after a script stays on its column.
TEST_F(LaidOutPrint, ScriptsTakeAColumnACharacterTheirGlyphsCentred) {
  const fs::path file = fs::path(PLAINTEX_CORPUS) / "typefaces.doc";
  if (!fs::exists(file)) GTEST_SKIP() << "no corpus at " << PLAINTEX_CORPUS;
  TFrmChild* child = openExisting(file);
  QuillDocumentResult read = ReadQuillDocument(file.string());
  ASSERT_EQ(read.ErrorMessage, "");
  const PageFrame frame(Paper::A4, read.Document);
  // Half of what a column leaves beside a script's glyph (0.7 of the size, 0.6 of that wide).
  const double centred = (1 - 0.7) / 2;
  modal::Script script;
  const auto pages = pdfWords(printLaidOut(child, script));
  ASSERT_EQ(pages.size(), 1u);
  std::set<long> starts;
  for (const Row& word : pages[0]) {
    const double column = (word.xMin - frame.columnX(0)) / frame.pitch();
    const double off = column - std::floor(column + 0.05);
    EXPECT_TRUE(std::abs(off) < 0.05 || std::abs(off - centred) < 0.05) << word.text.toStdString() << " at " << column;
    // A word ends at its last column's edge, or a script's as far before it as it starts after.
    const double end = (word.xMax - frame.columnX(0)) / frame.pitch();
    const double before = std::ceil(end - 0.05) - end;
    EXPECT_TRUE(std::abs(before) < 0.05 || std::abs(before - centred) < 0.05) << word.text.toStdString() << " to " << end;
    starts.insert(std::lround(std::floor(column + 0.05)));
  }
  for (const long column : {14, 29, 49}) EXPECT_EQ(starts.count(column), 1u) << column;
}

struct ChangedTextCase {
  const char* name;
  QMessageBox::StandardButton answer;
  bool printed;
};

// After the text was changed, and even once it was saved, the laid-out print says first that it
// prints the Quill file; Cancel prints nothing, OK prints the file's text without the change.
TEST_F(LaidOutPrint, AChangedTextIsPrintedAsTheFileHoldsItOnlyAfterOk) {
  const ChangedTextCase cases[] = {
      {"Cancel", QMessageBox::Cancel, false},
      {"OK", QMessageBox::Ok, true},
  };
  for (const ChangedTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFrmChild* child = open("a_doc", quillDocumentWithTables("Head", "Foot", "original words\0"s));
    {
      modal::Script unchanged;
      const auto rows = pdfRows(printLaidOut(child, unchanged));  // no question before a change
      ASSERT_EQ(rows.size(), 1u);
    }
    child->MemMain->setPlainText(QStringLiteral("typed instead"));
    modal::Script save;
    save.then(chooseFile(qpath(dir / "a.txt")));
    ASSERT_TRUE(choose(*parent, kFile, QStringLiteral("&Save as ...")));
    ASSERT_FALSE(child->MemMain->document()->isModified());

    SeenBox box;
    modal::Script script;
    script.then(recordBox(box, c.answer));
    parent->ClientArea()->setActiveSubWindow(child->SubWindow());
    const QString pdf = qpath(dir / (std::string(c.name) + ".pdf"));
    if (c.printed) script.then(printTo(pdf));
    ASSERT_TRUE(choose(*parent, kFile, kLaidOutItem));
    EXPECT_EQ(script.remaining(), 0);
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_EQ(box.text, "The pages are printed from the Quill file " + child->Caption() +
                            " as it holds them, without the changes made to the text in this window.");
    EXPECT_EQ(box.icon, QMessageBox::Question);
    EXPECT_EQ(QFile::exists(pdf), c.printed);
    if (c.printed) {
      const auto rows = pdfRows(pdf);
      ASSERT_EQ(rows.size(), 1u);
      // (The fixture's layout prints no header.)
      EXPECT_EQ(texts(rows[0]), (QStringList{"original words", "Foot"}));
    }
    child->MemMain->document()->setModified(false);
    child->Close();
    QApplication::processEvents();
  }
}

struct ShownCaptionCase {
  const char* name;
  std::string header, footer;  // as the document holds them
  TLabel* TFrmChild::*edited;  // the label given `typed`, when there is one
  QString typed;
  QStringList printed;
};

// The laid-out pages carry the header and footer the window shows, an edited one as typed, with
// no question (the text itself is unchanged); an empty caption and the reader's "No header" and
// "No footer" are never printed. (The fixture's layout prints no header of its own.)
TEST_F(LaidOutPrint, TheCaptionsShownInTheWindowArePrinted) {
  const ShownCaptionCase cases[] = {
      {"header edited", "Head", "Foot", &TFrmChild::LabHeader, "Edited nnn", {"Edited 1", "words", "Foot"}},
      {"footer edited", "Head", "Foot", &TFrmChild::LabFooter, "Other foot", {"words", "Other foot"}},
      {"footer emptied", "Head", "Foot", &TFrmChild::LabFooter, "", {"words"}},
      {"footer typed over No footer", "Head", "", &TFrmChild::LabFooter, "Mine", {"words", "Mine"}},
      {"No header and No footer", "", "", nullptr, "", {"words"}},
  };
  for (const ShownCaptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFrmChild* child = open("a_doc", quillDocumentWithTables(c.header, c.footer, "words\0"s));
    if (c.edited) {
      modal::Script script;
      script.then([&](QDialog& d) {
        d.findChild<QLineEdit*>()->setText(c.typed);
        return int(QDialog::Accepted);
      });
      QTest::mouseDClick(child->*c.edited, Qt::LeftButton);
      EXPECT_EQ(script.unanswered(), 0);
    }
    modal::Script script;
    const auto rows = pdfRows(printLaidOut(child, script));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(texts(rows[0]), c.printed);
    child->Close();
    QApplication::processEvents();
  }
}

struct PaperCase {
  const char* name;
  QPageSize::PageSizeId paper;
  QPageLayout::Orientation orientation;
  QString pageSize;  // as pdfinfo gives it
};

// Upright on US letter when the printer's paper is letter, on A4 otherwise (smaller paper would
// cut the pages), whatever the text print's orientation; the text print gets its own paper and
// orientation back.
TEST_F(LaidOutPrint, PagesAreUprightOnLetterOrA4) {
  open("a_doc", quillDocumentWithTables("Head", "Foot", "words\0"s));
  const PaperCase cases[] = {
      {"A4, upright", QPageSize::A4, QPageLayout::Portrait, "595 x 842 pts (A4)"},
      {"letter, across", QPageSize::Letter, QPageLayout::Landscape, "612 x 792 pts (letter)"},
      {"A5", QPageSize::A5, QPageLayout::Portrait, "595 x 842 pts (A4)"},
  };
  for (const PaperCase& c : cases) {
    SCOPED_TRACE(c.name);
    QPrinter& device = Printer().Device();
    device.setPageSize(QPageSize(c.paper));
    device.setPageOrientation(c.orientation);
    const QString pdf = qpath(dir / "paper.pdf");
    modal::Script script;
    script.then(printTo(pdf));
    ASSERT_TRUE(choose(*parent, kFile, kLaidOutItem));
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_EQ(pdfInfo(pdf, "Page size"), c.pageSize);
    EXPECT_EQ(device.pageLayout().orientation(), c.orientation);
    EXPECT_EQ(device.pageLayout().pageSize().id(), c.paper);
    EXPECT_FALSE(device.fullPage());
  }
}

// A PDF that cannot be written is said in the exception box, as for Print; nothing is left, and
// the printer is set up for the text print again.
TEST_F(LaidOutPrint, APdfThatCannotBeWrittenIsReportedAndLeavesNothing) {
  open("a_doc", quillDocumentWithTables("Head", "Foot", "words\0"s));
  const QString missing = qpath(dir / "no such folder" / "pages.pdf");
  SeenBox box;
  modal::Script script;
  script.then(printTo(missing)).then(recordBox(box));
  ASSERT_TRUE(choose(*parent, kFile, kLaidOutItem));
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(box.text, "Cannot print to the PDF file " + missing + ".");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_FALSE(QFile::exists(missing));
  EXPECT_FALSE(Printer().Printing());
  EXPECT_FALSE(Printer().Device().fullPage());
  EXPECT_EQ(ScreenCursor(), TCursor::Default);
}

// A document gone since it was opened is not printed: the reader's message says why.
TEST_F(LaidOutPrint, ADocumentGoneSinceItWasOpenedShowsTheReadersMessage) {
  TFrmChild* child = open("a_doc", quillDocument("Head", "Foot", "x\0"s));
  fs::remove(dir / "a_doc");
  SeenBox box;
  modal::Script script;
  script.then(recordBox(box));
  ASSERT_TRUE(choose(*parent, kFile, kLaidOutItem));
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(box.text, "Cannot open " + child->Caption() + "\nNo such file or directory");
}

struct PreviewCase {
  const char* name;
  QString item;
  QString printItem;
};

// Each preview shows as many pages as its print has, writes no file, and its Print button runs
// the window's own print, with the print dialog.
TEST_F(LaidOutPrint, EachPreviewShowsThePagesOfItsPrint) {
  const int body = bodyLinesPerPage(shownFont(*parent, kDefaults));
  const PreviewCase cases[] = {
      {"the view's lines", kPreviewItem, kPrintItem},
      {"as laid out", kLaidOutPreviewItem, kLaidOutItem},
  };
  // Several pages of either print.
  TFrmChild* child = open("a_doc", quillDocumentWithTables("Head", "Foot", numberedLines(3 * body + 1)));
  for (const PreviewCase& c : cases) {
    SCOPED_TRACE(c.name);
    parent->ClientArea()->setActiveSubWindow(child->SubWindow());
    const QString printed = qpath(dir / (std::string(c.name) + ".pdf"));
    {
      modal::Script script;
      script.then(printTo(printed));
      ASSERT_TRUE(choose(*parent, kFile, c.printItem));
    }
    const int pages = pdfInfo(printed, "Pages").toInt();
    ASSERT_GT(pages, 1);
    const auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    int shown = 0;
    {
      modal::Script script;
      script.then(previewPages(shown));
      ASSERT_TRUE(choose(*parent, kFile, c.item));
      EXPECT_EQ(script.unanswered(), 0);
    }
    EXPECT_EQ(shown, pages);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);
    EXPECT_FALSE(Printer().Printing());

    const QString fromPreview = qpath(dir / (std::string(c.name) + " from the preview.pdf"));
    modal::Script script;
    script.then(previewPages(shown, true)).then(printTo(fromPreview));
    ASSERT_TRUE(choose(*parent, kFile, c.item));
    EXPECT_EQ(script.remaining(), 0);
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_EQ(pdfInfo(fromPreview, "Pages").toInt(), pages);
  }
}

// Each preview is titled with its own document, also after another document's print.
TEST_F(LaidOutPrint, EachPreviewIsTitledWithItsOwnDocument) {
  TFrmChild* first = open("first_doc", quillDocumentWithTables("Head", "Foot", "one\0"s));
  TFrmChild* second = open("second_doc", quillDocumentWithTables("Head", "Foot", "two\0"s));
  printFrom(first);
  for (const QString& item : {kPreviewItem, kLaidOutPreviewItem}) {
    SCOPED_TRACE(item.toStdString());
    parent->ClientArea()->setActiveSubWindow(second->SubWindow());
    QString title;
    modal::Script script;
    script.then([&title](QDialog& dialog) {
      title = dialog.windowTitle();
      return int(QDialog::Rejected);
    });
    ASSERT_TRUE(choose(*parent, kFile, item));
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_EQ(title, "Print Preview: " + second->Caption());
  }
}

// A last page that the lines fill exactly is the last sheet, and the total counts it as such.
TEST_F(WindowPrint, LinesFillingTwoPagesExactlyPrintTwoPagesAndNoBlankSheet) {
  const int body = bodyLinesPerPage(shownFont(*parent, kDefaults));
  TFrmChild* child = open("a_doc", quillDocument("Head", "Foot", numberedLines(2 * body)));
  ASSERT_EQ(child->MemMain->Lines().Count(), 2 * body);
  const QString pdf = printFrom(child);
  EXPECT_EQ(pdfInfo(pdf, "Pages"), "2");
  const auto rows = pdfRows(pdf);
  ASSERT_EQ(rows.size(), 2u);
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p + 1);
    const auto& page = rows[std::size_t(p)];
    ASSERT_EQ(int(page.size()), body + 2);
    EXPECT_EQ(page.front().text, QStringLiteral("Head Page %1 of 2").arg(p + 1));
    EXPECT_EQ(page[1].text, QStringLiteral("Line%1").arg(p * body + 1, 4, 10, QLatin1Char('0')));
    EXPECT_EQ(page[page.size() - 2].text,
              QStringLiteral("Line%1").arg((p + 1) * body, 4, 10, QLatin1Char('0')));
    EXPECT_EQ(page.back().text, "Foot");
  }
}

}  // namespace
