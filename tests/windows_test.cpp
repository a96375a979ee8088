// The main window and the document window, driven through their menus and scripted dialogs on
// Qt's offscreen platform.
#include <gtest/gtest.h>

#include <optional>

#include <QAbstractItemView>
#include <QApplication>
#include <QColorDialog>
#include <QInputDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <cstdlib>
#include <map>

#include "utf8.h"
#include "application.h"
#include "child.h"
#include "cursor.h"
#include "headers.h"
#include "parent.h"
#include "window_helpers.h"

using namespace testing_windows;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The menu captions keep their access-key "&", the same form in which menuTitles() and
// itemCaptions() return them, so one constant serves for choosing an item and for comparing a
// menu.
const QString kFile = QStringLiteral("&File");
const QString kDefaults = QStringLiteral("&Defaults");

using Windows = WindowTest;

// The body mixes line ends on purpose. The NUL ends "Hello", the CR ends "\ttwo", and the LF after
// it ends one more, empty line, so CR LF yields an extra "" in the expected list, while "x\n" in
// the other tests gives just "x". An empty footer in the file shows as "No footer".
TEST_F(Windows, OpeningShowsCaptionLabelsDefaultsAndLines) {
  TFrmChild* child = open("memo_doc", quillDocument("Memo", "", "Hello\0\ttwo\r\n"s));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Caption(), qpath(dir / "memo_doc"));
  EXPECT_EQ(child->SubWindow()->windowTitle(), qpath(dir / "memo_doc"));
  EXPECT_EQ(child->LabHeader->Caption(), "Memo");
  EXPECT_EQ(child->LabFooter->Caption(), "No footer");
  EXPECT_EQ(lines(child), (QStringList{"Hello", "\ttwo", ""}));
  // The first-run defaults: heading with page numbers and totals, footing without.
  EXPECT_TRUE(child->CbPrintHeader->Checked());
  EXPECT_TRUE(child->CbHeadPage->Checked());
  EXPECT_TRUE(child->CbHeadTotal->Checked());
  EXPECT_TRUE(child->CbPrintFooter->Checked());
  EXPECT_FALSE(child->CbFootPage->Checked());
  EXPECT_FALSE(child->CbFootTotal->Checked());
  EXPECT_EQ(parent->ActiveChild(), child);
  // Opening has to leave the mouse cursor as it was before; a busy cursor left behind after the
  // read would show here.
  EXPECT_EQ(ScreenCursor(), TCursor::Default);
}

TEST_F(Windows, TheMainWindowStartsWithItsCaptionIconAndOuterSize) {
  EXPECT_EQ(parent->windowTitle(), "Plaintex 2");
  EXPECT_FALSE(parent->windowIcon().isNull());
  // The size is taken with the window frame, through OuterBounds(). The inner size is smaller
  // wherever the platform draws a frame, so comparing size() here would give other numbers.
  EXPECT_EQ(parent->OuterBounds().size(), QSize(550, 348));
  EXPECT_TRUE(parent->isVisible());
  // Its defaults, as the first document window shows them.
  TFrmChild* child = open("a_doc", quillDocument("A", "B", "x\n"));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->MemMain->Color(), clWindow);
  EXPECT_EQ(child->MemMain->Font().Name, "MS Sans Serif");
  // The font in memory has a positive height of 11. The settings test finds the same built-in font
  // stored with lfHeight -11, so the sign changes on the way to the record.
  EXPECT_EQ(child->MemMain->Font().Height, 11);
  EXPECT_EQ(child->MemMain->Font().Color, clWindowText);
}

// Opening a file again never reuses a window: there are two objects for one name, and FrmChild
// refers to the one made last. The edit in the second must not show in the first, which proves
// that they share no text document.
TEST_F(Windows, TheSameFileOpenedTwiceGivesTwoIndependentWindows) {
  writeFile(dir / "a_doc", quillDocument("A", "B", "x\n"));
  TFrmChild* first = openExisting(dir / "a_doc");
  TFrmChild* second = openExisting(dir / "a_doc");
  ASSERT_NE(first, second);
  EXPECT_EQ(FrmChild.data(), second);
  second->MemMain->setPlainText(QStringLiteral("edited"));
  EXPECT_EQ(lines(first), (QStringList{"x"}));
}

TEST_F(Windows, DefaultsChangedInTheMainWindowReachOnlyWindowsOpenedLater) {
  TFrmChild* first = open("a_doc", quillDocument("A", "B", "x\n"));
  TFrmHeaders headers;
  // FrmHeaders is the global through which the main window reaches this dialog, so it must be set
  // before the menu item is chosen. It points at a local here and has to be cleared before the
  // test ends. The checks in between are EXPECTs, which do not return early and so cannot skip
  // that reset.
  FrmHeaders = &headers;
  modal::Script script;
  script.then([](QDialog& d) {
    auto& dialog = dynamic_cast<TFrmHeaders&>(d);
    dialog.CbPrintHeaders->click();
    dialog.CbFootPage->click();
    dialog.BitBtn1->click();
    // The answer hands back the result that the button's click gave the dialog, so the test fails
    // if the button stops accepting, which returning Accepted outright would hide.
    return d.result();
  });
  script.then(chooseColour(QColor(0x56, 0x34, 0x12)));
  EXPECT_TRUE(choose(*parent, kDefaults, QStringLiteral("&Headers && Footers ...")));
  EXPECT_TRUE(choose(*parent, kDefaults, QStringLiteral("&Background ...")));
  FrmHeaders = nullptr;
  EXPECT_EQ(script.unanswered(), 0);
  TFrmChild* second = open("b_doc", quillDocument("A", "B", "x\n"));
  EXPECT_TRUE(first->CbPrintHeader->Checked());
  EXPECT_FALSE(first->CbFootPage->Checked());
  EXPECT_EQ(first->MemMain->Color(), clWindow);
  EXPECT_FALSE(second->CbPrintHeader->Checked());
  EXPECT_TRUE(second->CbFootPage->Checked());
  // A colour is held with red in the lowest byte and blue in the third. QColor(0x56, 0x34, 0x12)
  // therefore becomes 0x12 << 16 | 0x34 << 8 | 0x56 = 0x00123456, the reverse of the order in
  // which QColor takes its parts.
  EXPECT_EQ(second->MemMain->Color(), 0x00123456u);
}

// One unreadable input and what must be left on screen after its message. header and footer are
// the label texts then: they stay empty unless that part was read before the failure, so a file
// that breaks off in its footer still shows its header "Title".
struct ReaderMessageCase {
  const char* name;
  std::optional<std::string> bytes;  // a folder of that name when none
  const char* message;  // %1 stands for the file name; the reason, when there is one, under it
  const char* header;
  const char* footer;
};

// What the lines of a document read lack is shown in a warning box after the text is in place,
// naming the document.
TEST_F(Windows, WhatTheTextLacksIsAWarningOverTheText) {
  const std::string cut = quill_fixture::quillDocument("Memo", "", "one\0two\0"s);
  std::string longer = cut;
  // Bytes 10 to 13, right after the ten-byte id, hold the end of the text as a big-endian number.
  // The file is 34 bytes long: 20 before the header text, "Memo" and its NUL make 25, the empty
  // footer's NUL 26, and the two lines of four bytes 34. Claiming 3000 thus gives "34 of 3,000
  // bytes".
  longer.replace(10, 4, quill_fixture::u32be(3000));
  // In the first case "end" has no line end after it, so its 3 bytes are left out and counted in
  // the warning. In the second both lines are complete and stay, and what is wrong is the claimed
  // length.
  const struct {
    const char* name;
    std::string bytes;
    const char* warning;
    QStringList lines;
  } cases[] = {
      {"tail_doc", quill_fixture::quillDocument("Memo", "", "one\0end"s), "3 bytes after the last line end are not in the text",
       {"one"}},
      {"cut_doc", longer, "the document ends before its text does (34 of 3,000 bytes)", {"one", "two"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / c.name, c.bytes);
    SeenBox box;
    modal::Script script;
    // The answers are used in the order in which the dialogs appear: the file dialog first, then
    // the warning. The lines are compared after the box has closed.
    script.then(chooseFile(qpath(dir / c.name))).then(recordBox(box));
    ASSERT_TRUE(choose(*parent, kFile, QStringLiteral("&Open ...")));
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_EQ(box.text, qpath(dir / c.name) + ": warning: " + QString::fromLatin1(c.warning));
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(lines(FrmChild.data()), c.lines);
    EXPECT_EQ(FrmChild->LabHeader->Caption(), "Memo");
  }
}

// A document whose file header says its text ends before its paragraphs do: the warning box says
// so and offers the whole text; OK shows the text as far as the header says, the offer all of it.
TEST_F(Windows, ATextEndShortOfTheParagraphsIsAWarningThatOffersTheWholeText) {
  quill_fixture::QuillBytes bytes;
  bytes.header = "Memo";
  bytes.body = "one\0two\0three\0"s;
  std::string file = quill_fixture::withTables(bytes);
  // The claimed end is moved to just after the first line: "one" and its NUL are 4 bytes, while
  // the three lines take 4 + 4 + 6 = 14. The paragraph information that withTables() writes still
  // covers the 14, and this disagreement is what the warning reports.
  file.replace(10, 4, quill_fixture::u32be(bytes.bodyStart() + 4));
  writeFile(dir / "short_doc", file);
  const QString warning = qpath(dir / "short_doc") + ": warning: the document says its text ends at byte " +
                          QString::number(bytes.bodyStart() + 4) + ", but its paragraphs run to byte " +
                          QString::number(bytes.bodyStart() + 14);
  const struct {
    const char* caption;
    QMessageBox::StandardButton button;
    QStringList lines;
  } cases[] = {
      {"OK: the text as the header says", QMessageBox::Ok, {"one"}},
      {"the offer: the whole text", QMessageBox::Open, {"one", "two", "three"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    SeenBox box;
    QString offer;
    modal::Script script;
    script.then(chooseFile(qpath(dir / "short_doc"))).then([&](QDialog& dialog) {
      auto& shown = dynamic_cast<QMessageBox&>(dialog);
      // The button is looked up before use, so a box without the offer leaves `offer` empty and
      // fails the comparison below instead of crashing inside the dialog's answer.
      if (QAbstractButton* button = shown.button(QMessageBox::Open)) offer = button->text();
      // recordBox() returns an answer, which is called at once on this dialog: it notes the box's
      // contents and presses the case's button. Ok must yield one line and Open all three.
      return recordBox(box, c.button)(dialog);
    });
    ASSERT_TRUE(choose(*parent, kFile, QStringLiteral("&Open ...")));
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_EQ(box.text, warning);
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(offer, "&Read the whole text");
    EXPECT_EQ(lines(FrmChild.data()), c.lines);
  }
}

TEST_F(Windows, EachReaderMessageIsShownAndTheWindowStaysOpen) {
  // These are the 20 bytes before the header text: the ten-byte id, the four-byte text end and six
  // zero bytes. "Title" with no NUL after it fails in the header; adding the NUL moves the failure
  // on to the footer, so each case breaks one step later in the read.
  const std::string preamble = "\0\0vrm1qdf0"s + quill_fixture::u32be(100) + std::string(6, '\0');
  // The failures come in reading order. "short" has 6 of the id's 10 bytes, "capitals" shows that
  // the id is compared with regard to case, and "no_offset" has the whole id but only 2 of the 4
  // bytes that follow it.
  const ReaderMessageCase cases[] = {
      {"short", "\0\0vrm1"s, "Cannot read header id -  %1\nthe file is too short to be a Quill document", "", ""},
      {"empty", ""s, "Cannot read header id -  %1\nthe file is empty", "", ""},
      {"capitals", "\0\0VRM1QDF0\0\0\0\x20"s + std::string(10, '\0'), "%1 is not a Quill file", "", ""},
      {"no_offset", "\0\0vrm1qdf0\0\0"s, "%1 read error !", "", ""},
      {"no_header_end", preamble + "Title", "%1 header read error !", "", ""},
      {"no_footer_end", preamble + "Title"s + '\0' + "Foot", "%1 footer read error !",
       "Title", ""},
      {"folder", std::nullopt, "Cannot open %1\nIs a directory", "", ""},
  };
  for (const ReaderMessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes)
      writeFile(dir / c.name, *c.bytes);
    else
      fs::create_directory(dir / c.name);
    SeenBox box;
    modal::Script script;
    script.then(chooseFile(qpath(dir / c.name))).then(recordBox(box));
    ASSERT_TRUE(choose(*parent, kFile, QStringLiteral("&Open ...")));
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_EQ(box.text, QString::fromLatin1(c.message).arg(qpath(dir / c.name)));
    EXPECT_EQ(box.title, "Plaintex 2");
    // A failed read shows a box without an icon, unlike the warnings about a text that was read in
    // part, which carry the warning icon. Plain text format keeps a file name with markup
    // characters in it from being rendered by Qt.
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.format, Qt::PlainText);
    TFrmChild* child = FrmChild.data();
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->isVisible());
    EXPECT_EQ(child->LabHeader->Caption(), c.header);
    EXPECT_EQ(child->LabFooter->Caption(), c.footer);
    EXPECT_EQ(child->MemMain->Lines().Count(), 0);
  }
  // A failed read does not close its window, so the seven cases leave seven document windows
  // behind in the main window.
  EXPECT_EQ(parent->Children().size(), std::size(cases));
}

// The window is made and captioned with the typed name even though there is nothing to read, so
// FrmChild must be set after the error box has been answered.
TEST_F(Windows, AMissingFileTypedIntoTheOpenDialogStillOpensAWindow) {
  SeenBox box;
  modal::Script script;
  const QString missing = qpath(dir / "nowhere_doc");
  script.then(chooseFile(missing)).then(recordBox(box));
  choose(*parent, kFile, QStringLiteral("&Open ..."));
  EXPECT_EQ(box.text, "Cannot open " + missing + "\nNo such file or directory");
  ASSERT_NE(FrmChild.data(), nullptr);
  EXPECT_EQ(FrmChild->Caption(), missing);
}

TEST_F(Windows, NamesWithCharactersBeyondAsciiOpenSaveAndShowInMessages) {
  const QString name = qpath(dir) + QString::fromUtf8("/résumé über_doc");
  // The name is built as a QString and turned into file-system bytes by toFileName(), the
  // conversion the settings tests also use, so the file written here is the one the dialog names.
  writeFile(fs::path(toFileName(name)), quillDocument("H", "F", "ok\n"));
  {
    modal::Script script;
    script.then(chooseFile(name));
    choose(*parent, kFile, QStringLiteral("&Open ..."));
    EXPECT_EQ(script.unanswered(), 0);
  }
  ASSERT_NE(FrmChild.data(), nullptr);
  EXPECT_EQ(FrmChild->Caption(), name);
  EXPECT_EQ(FrmChild->LabHeader->Caption(), "H");
  QString suggested;
  {
    modal::Script script;
    script.then(confirmFile(suggested));
    choose(*parent, kFile, QStringLiteral("&Save as ..."));
  }
  // The suggestion swaps the "_doc" ending for ".txt" and leaves the rest alone, accents and space
  // included. The saved text gets CR LF where the document had a bare LF.
  EXPECT_EQ(suggested, qpath(dir) + QString::fromUtf8("/résumé über.txt"));
  EXPECT_EQ(readFile(fs::path(toFileName(suggested))), "ok\r\n");

  const QString missing = qpath(dir) + QString::fromUtf8("/日本_doc");
  SeenBox box;
  modal::Script script;
  script.then(chooseFile(missing)).then(recordBox(box));
  choose(*parent, kFile, QStringLiteral("&Open ..."));
  EXPECT_EQ(box.text, "Cannot open " + missing + "\nNo such file or directory");
}

// A cancelled dialog must leave both the list of windows and FrmChild alone, since later steps
// take FrmChild for the window opened last.
TEST_F(Windows, CancellingTheOpenDialogCreatesNoWindow) {
  TFrmChild* first = open("a_doc", quillDocument("A", "B", "x\n"));
  modal::Script script;
  script.reject();
  choose(*parent, kFile, QStringLiteral("&Open ..."));
  EXPECT_EQ(parent->Children().size(), 1u);
  EXPECT_EQ(FrmChild.data(), first);
}

// --- opening several files: the open dialog, the command line, a drop ---

// Three files to open together: two documents and, between them, one that is missing.
class OpenSeveral : public WindowTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because the files are written into its `dir`. "missing_doc" is
    // only named and never written; it stands in the middle so that an opening which stops at the
    // first failure would leave out "c.doc".
    WindowTest::SetUp();
    writeFile(dir / "a_doc", quillDocument("A", "", "first\0"s));
    writeFile(dir / "c.doc", quillDocument("C", "", "third\0"s));
    files = {qpath(dir / "a_doc"), qpath(dir / "missing_doc"), qpath(dir / "c.doc")};
  }

  // Each file in a window of its own, in order; the missing one with the reader's message and
  // an empty window, as File, Open gives; the open dialog then holds the last one and starts
  // from it.
  void expectOpenedInOrder(const SeenBox& box) {
    EXPECT_EQ(openedCaptions(*parent), files);
    EXPECT_EQ(box.text, "Cannot open " + files[1] + "\nNo such file or directory");
    // The windows are counted before the dialog below is used: confirmFile() accepts the name the
    // dialog starts from, which opens "c.doc" once more. The ASSERT also keeps the following lines
    // from using FrmChild when windows are missing.
    ASSERT_EQ(parent->Children().size(), 3u);
    EXPECT_EQ(FrmChild->Caption(), files[2]);
    EXPECT_EQ(lines(FrmChild), QStringList{"third"});
    QString startedWith;
    modal::Script script;
    script.then(confirmFile(startedWith)).then([](QDialog&) { return int(QMessageBox::Ok); });
    choose(*parent, kFile, QStringLiteral("&Open ..."));
    EXPECT_EQ(startedWith, files[2]);
  }

  // The full names in opening order: 0 is "a_doc", 1 the missing file, 2 "c.doc". The tests pick
  // from it by index.
  QStringList files;
};

TEST_F(OpenSeveral, TheOpenDialogListsAllFilesFirstQuillDocumentsSecondAndQlMediaThird) {
  QStringList filters;
  QString selected;
  QAbstractItemView::SelectionMode selection{};
  modal::Script script;
  script.then([&](QDialog& d) {
    auto& dialog = dynamic_cast<QFileDialog&>(d);
    filters = dialog.nameFilters();
    selected = dialog.selectedNameFilter();
    // The list view is found by the object name it has in Qt's own file dialog; a native dialog
    // would have no such widget. Extended selection is what lets a user mark several files.
    selection = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"))->selectionMode();
    return int(QDialog::Rejected);
  });
  choose(*parent, kFile, QStringLiteral("&Open ..."));
  EXPECT_EQ(filters, (QStringList{"All files (*)", "Quill documents (*_doc *.doc)",
                                  "QL media: floppy, QXL.WIN, microdrive, zip (*.img *.dsk *.win *.mdv *.zip)"}));
  EXPECT_EQ(selected, "All files (*)");
  EXPECT_EQ(selection, QAbstractItemView::ExtendedSelection);
}

// Each run of the open dialog starts from the filter chosen in the last one that opened a file.
TEST_F(OpenSeveral, TheOpenDialogStartsFromTheFilterChosenLast) {
  const QString quill = QStringLiteral("Quill documents (*_doc *.doc)");
  QStringList started;
  // Runs File, Open once: it notes the filter the dialog starts with before touching it, then
  // picks `filter`, or leaves the filter alone when that is empty, and accepts a file that exists.
  // Accepting matters, because a filter is remembered from a run that opened a file.
  const auto openWith = [&](const QString& filter) {
    modal::Script script;
    script.then([&, filter](QDialog& d) {
      auto& dialog = dynamic_cast<QFileDialog&>(d);
      started << dialog.selectedNameFilter();
      if (!filter.isEmpty()) dialog.selectNameFilter(filter);
      dialog.selectFile(files[0]);
      return int(QDialog::Accepted);
    });
    ASSERT_TRUE(choose(*parent, kFile, QStringLiteral("&Open ...")));
    EXPECT_EQ(script.unanswered(), 0);
  };
  openWith(quill);
  openWith({});
  openWith(QStringLiteral("All files (*)"));
  openWith({});
  // The second run starts from the Quill filter the first one chose and leaves it, so the third
  // starts from it too. The third goes back to "All files", which the fourth then shows.
  EXPECT_EQ(started, (QStringList{"All files (*)", quill, quill, "All files (*)"}));
}

// A dialog answer that types `typed` into the name box of the dialog in `folder` and presses
// Open, so that the dialog's own check of the names runs.
modal::Answer typeAndOpen(const fs::path& folder, const QString& typed) {
  // Both arguments are captured by value, because the answer runs later, when the dialog is up,
  // and by then temporaries passed to typeAndOpen() are gone.
  return [folder, typed](QDialog& d) {
    auto& dialog = dynamic_cast<QFileDialog&>(d);
    dialog.setDirectory(qpath(folder));
    dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(typed);
    // accept() is protected in QFileDialog, so it is called by name through the meta-object, as
    // the Open button would reach it. If the dialog refuses the names it stays unaccepted, and
    // result() passes that on.
    QMetaObject::invokeMethod(&dialog, "accept");
    return dialog.result();
  };
}

TEST_F(OpenSeveral, FilesChosenTogetherInTheOpenDialogOpenOneWindowEachInOrder) {
  modal::Script script;
  // Several names are typed in quotes with a space between them. They are given against the
  // alphabet, "c.doc" before "a_doc", so that an opening in sorted or directory order would fail.
  script.then(typeAndOpen(dir, QStringLiteral("\"c.doc\" \"a_doc\"")));
  ASSERT_TRUE(choose(*parent, kFile, QStringLiteral("&Open ...")));
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(openedCaptions(*parent), (QStringList{files[2], files[0]}));
  EXPECT_EQ(lines(FrmChild), QStringList{"first"});
  // The next Open starts from the last of them.
  QString startsFrom;
  script.then(startingFile(startsFrom));
  ASSERT_TRUE(choose(*parent, kFile, QStringLiteral("&Open ...")));
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(startsFrom, files[0]);
}

// Each warning of documents opened together names its own document.
TEST_F(OpenSeveral, TheWarningsOfDocumentsOpenedTogetherNameTheirDocuments) {
  // Both files of the set-up are overwritten with texts that have an unfinished last line. The
  // tails differ in length, "tail" with 4 bytes and "end" with 3, so a warning shown for the wrong
  // document fails on its count as well as on its name.
  writeFile(dir / "a_doc", quillDocument("A", "", "first\0tail"s));
  writeFile(dir / "c.doc", quillDocument("C", "", "third\0end"s));
  SeenBox first, second;
  modal::Script script;
  script.then(typeAndOpen(dir, QStringLiteral("\"a_doc\" \"c.doc\""))).then(recordBox(first)).then(recordBox(second));
  ASSERT_TRUE(choose(*parent, kFile, QStringLiteral("&Open ...")));
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(first.text, files[0] + ": warning: 4 bytes after the last line end are not in the text");
  EXPECT_EQ(second.text, files[2] + ": warning: 3 bytes after the last line end are not in the text");
}

// Choosing several files must not cost the single choice its way with a missing name: the
// dialog takes it, and the reader says it cannot be opened.
TEST_F(OpenSeveral, AMissingNameTypedIntoTheDialogIsStillTaken) {
  SeenBox box;
  modal::Script script;
  script.then(typeAndOpen(dir, QStringLiteral("missing_doc"))).then(recordBox(box));
  ASSERT_TRUE(choose(*parent, kFile, QStringLiteral("&Open ...")));
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(box.text, "Cannot open " + files[1] + "\nNo such file or directory");
  EXPECT_EQ(openedCaptions(*parent), QStringList{files[1]});
}

TEST_F(OpenSeveral, FilesFromTheCommandLineOpenAsWithTheOpenDialog) {
  SeenBox box;
  modal::Script script;
  // One answer is enough for three files, because the missing one alone has something to report. A
  // box for either of the others would be counted as unanswered.
  script.then(recordBox(box));
  parent->OpenFiles(files);
  EXPECT_EQ(script.unanswered(), 0);
  expectOpenedInOrder(box);
}

TEST_F(OpenSeveral, FilesDroppedOnTheMainWindowOpenAsWithTheOpenDialog) {
  SeenBox box;
  modal::Script script;
  script.then(recordBox(box));
  dropFiles(parent, files);
  EXPECT_EQ(script.unanswered(), 0);
  expectOpenedInOrder(box);
}

// A document window's text view would take dropped names as text; files open instead, and its
// text stays as it was.
TEST_F(OpenSeveral, FilesDroppedOnADocumentsTextOpenToo) {
  TFrmChild* first = open("first_doc", quillDocument("F", "", "kept\0"s));
  modal::Script script;  // no answers: both files exist, so no message may show
  // A scroll area gets its drag and drop events on the viewport, not on the view itself, so this
  // is where a real drop over the text arrives.
  dropFiles(first->MemMain->viewport(), {files[0], files[2]});
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(openedCaptions(*parent), (QStringList{qpath(dir / "first_doc"), files[0], files[2]}));
  EXPECT_EQ(lines(first), QStringList{"kept"});
  EXPECT_FALSE(first->MemMain->document()->isModified());
}

TEST_F(OpenSeveral, ADropWithoutFilesIsRefused) {
  QMimeData data;
  data.setText(QStringLiteral("just words"));
  // The data has both plain text and a URL, but the URL is not a local file. A check that asks
  // merely whether URLs are present would take this drop.
  data.setUrls({QUrl(QStringLiteral("https://example.org/a_doc"))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(parent, &enter);
  EXPECT_FALSE(enter.isAccepted());
  // The drop is sent although the drag was refused, so the drop handler has to refuse by itself
  // too. Events are processed before the count, so that an opening put off to the event loop would
  // still be seen.
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(parent, &drop);
  QApplication::processEvents();
  EXPECT_TRUE(parent->Children().empty());
}

// The document window brings Options and View, placed between File and Window, and more items for
// File. Once it has closed, and the events of the close have run, the bar must be back to the four
// menus of the main window.
TEST_F(Windows, MenuBarMergesTheDocumentWindowsMenus) {
  EXPECT_EQ(menuTitles(*parent), (QStringList{"&File", "&Window", "&Defaults", "&Help"}));
  EXPECT_EQ(itemCaptions(*parent, kFile), (QStringList{"&Open ...", "-", "E&xit"}));

  TFrmChild* child = open("a_doc", quillDocument("A", "B", "x\n"));
  EXPECT_EQ(menuTitles(*parent),
            (QStringList{"&File", "&Options", "&View", "&Window", "&Defaults", "&Help"}));
  EXPECT_EQ(itemCaptions(*parent, kFile).first(), "&Open ...");
  EXPECT_TRUE(itemCaptions(*parent, kFile).contains("&Save as ..."));
  EXPECT_EQ(itemCaptions(*parent, QStringLiteral("&Options")),
            (QStringList{"&Font ...", "&Background ..."}));
  EXPECT_EQ(itemCaptions(*parent, QStringLiteral("&View")),
            (QStringList{"As &text", "As &laid out", "-", "Page &width", "Whole pa&ge", "&100 %", "Zoom &in",
                         "Zoom &out", "-", "&Find ...", "Find &next"}));

  child->Close();
  QApplication::processEvents();
  EXPECT_EQ(menuTitles(*parent), (QStringList{"&File", "&Window", "&Defaults", "&Help"}));
}

// Every access key of `actions` is unique among them, and so is every one of each submenu's
// items among theirs: Alt and a letter reach one item.
void expectUniqueAccessKeys(const QList<QAction*>& actions, const QString& where) {
  // The map lives for one level: every call, recursive ones included, starts with an empty one, so
  // "&File" on the bar and "&Font ..." inside a menu may share a letter.
  std::map<QString, QString> taken;
  for (QAction* action : actions) {
    if (action->isSeparator()) continue;
    // mnemonic() gives Alt and the letter after a single "&", and nothing for a caption without
    // one. A doubled "&&" is not taken for an access key.
    const QString key = QKeySequence::mnemonic(action->text()).toString();
    if (!key.isEmpty()) {
      // emplace() keeps the first owner of a key. When the key is taken, `fresh` is false and
      // `place` points at the earlier item, which lets the message name both.
      const auto [place, fresh] = taken.emplace(key, action->text());
      EXPECT_TRUE(fresh) << where.toStdString() << ": " << key.toStdString() << " is both "
                         << place->second.toStdString() << " and " << action->text().toStdString();
    }
    if (action->menu()) expectUniqueAccessKeys(action->menu()->actions(), where + " > " + action->text());
  }
}

// A menu and the items that must be found in it by their exact captions, "&" included. Moving an
// item's letter therefore fails the lookup even if the new letter is unique.
struct SpecItems {
  QString menu;
  QStringList items;  // each with its letter where the program's first version had it
};

// In the main window's own bar and in the one merged with a document window's, every menu's
// access keys are unique; the items the program always had keep their letters.
TEST_F(Windows, EveryAccessKeyOfAMenuIsUniqueAndTheFirstItemsKeepTheirLetters) {
  const SpecItems common[] = {
      {"&Window", {"&Tile", "&Cascade", "&Arrange All"}},
      {"&Defaults", {"&Font ...", "&Background ...", "&Headers && Footers ..."}},
      {"&Help", {"&Contents", "&About"}},
  };
  const SpecItems document[] = {
      {"&File", {"&Open ...", "&Save as ...", "&Close", "&Print ...", "Print se&tup ...", "E&xit"}},
      {"&Options", {"&Font ...", "&Background ..."}},
  };
  // The pass without a document must come first: the window opened for the second pass stays open,
  // and with it the merged menus.
  for (const bool withDocument : {false, true}) {
    SCOPED_TRACE(withDocument ? "a document window" : "no document window");
    if (withDocument) open("a_doc", quillDocument("A", "B", "x\n"));
    expectUniqueAccessKeys(parent->menuBar()->actions(), QStringLiteral("menu bar"));
    std::vector<SpecItems> spec(std::begin(common), std::end(common));
    // File is checked against one of two lists, the full one with a document window or just Open
    // and Exit without. The menus in `common` must be there in both passes.
    if (withDocument)
      spec.insert(spec.end(), std::begin(document), std::end(document));
    else
      spec.push_back({"&File", {"&Open ...", "E&xit"}});
    for (const SpecItems& menu : spec)
      for (const QString& item : menu.items)
        EXPECT_NE(findItem(*parent, menu.menu, item), nullptr) << menu.menu.toStdString() << ", " << item.toStdString();
  }
}

// The rows of the menus table of the desktop program's page: menu, items, keys, what they do.
std::vector<QStringList> desktopPageMenuRows() {
  std::ifstream page(PLAINTEX_DESKTOP_PAGE);
  EXPECT_TRUE(page) << PLAINTEX_DESKTOP_PAGE;
  std::vector<QStringList> rows;
  for (std::string line; std::getline(page, line);) {
    QStringList cells = QString::fromStdString(line).split('|');
    // Splitting "| a | b | c | d |" at the bars gives six parts, with an empty one at each end.
    // Lines of another shape are skipped, and so is a row with a further "|" inside a cell, so a
    // menu row on the page must not contain one.
    if (cells.size() != 6 || !cells.first().isEmpty()) continue;  // "| menu | items | keys | does |"
    cells = cells.mid(1, 4);
    for (QString& cell : cells) cell = cell.trimmed();
    // The table's title row and the dashes under it have the same shape as the data rows and are
    // dropped by their first cell. Four-column rows of other tables on the page would be kept as
    // well; they do no harm as long as their first cell is not a menu's name.
    if (cells[0] != "Menu" && !cells[0].startsWith("---")) rows.push_back(cells);
  }
  return rows;
}

// A caption as the page writes it: without its access key's "&".
QString shownCaption(QString caption) {
  // The doubled "&&" is parked as character 1 so that removing the single marks does not take it
  // too. "&Headers && Footers ..." becomes "Headers", the parked character and "Footers ...", and
  // ends as "Headers & Footers ...".
  caption.replace(QStringLiteral("&&"), QString(QChar(1)));  // "&&" shows one "&"
  caption.remove('&');
  return caption.replace(QChar(1), QChar('&'));
}

// The desktop program's page lists every item of every menu, in the main window alone and with a
// document window, with each of its keys on the item's row (a submenu's items on its row), so
// that a menu item added to a window is described where a user looks it up.
TEST_F(Windows, TheDesktopPageListsEveryMenuItemWithItsKeys) {
  const std::vector<QStringList> rows = desktopPageMenuRows();
  ASSERT_FALSE(rows.empty());
  // Finds the first row of the menu whose items cell contains the caption. This is a substring
  // match, so a caption that is part of a longer one is satisfied by that one's row. The pointer
  // leads into `rows`, which must stay unchanged while it is used; null means the item is not
  // described.
  const auto rowOf = [&rows](const QString& menu, const QString& item) -> const QStringList* {
    for (const QStringList& row : rows)
      if (row[0] == menu && row[1].contains(item)) return &row;
    return nullptr;
  };
  for (const bool withDocument : {false, true}) {
    SCOPED_TRACE(withDocument ? "a document window" : "no document window");
    if (withDocument) open("a_doc", quillDocument("A", "B", "x\n"));
    for (QAction* top : parent->menuBar()->actions()) {
      const QString menu = shownCaption(top->text());
      for (QAction* action : top->menu()->actions()) {
        if (action->isSeparator()) continue;
        const QString item = shownCaption(action->text());
        const QStringList* row = rowOf(menu, item);
        // This has to be an ASSERT, because the row is dereferenced for the keys and submenu items
        // below.
        ASSERT_NE(row, nullptr) << menu.toStdString() << ", " << item.toStdString() << " is not in "
                                << PLAINTEX_DESKTOP_PAGE;
        // The keys are compared in portable form, such as "Ctrl+F4", so the result does not depend
        // on the platform's or the language's way of writing them.
        for (const QKeySequence& key : action->shortcuts())
          EXPECT_TRUE((*row)[2].contains(key.toString(QKeySequence::PortableText)))
              << menu.toStdString() << ", " << item.toStdString() << ": " << key.toString().toStdString();
        if (!action->menu()) continue;
        for (QAction* sub : action->menu()->actions()) {
          if (sub->isSeparator()) continue;
          QString subItem = shownCaption(sub->text());
          // The page may list a submenu's items without their dots, so these are removed first,
          // and the caption may stand in any cell of the parent item's row.
          subItem.remove(QStringLiteral(" ...")).remove(QStringLiteral("..."));
          EXPECT_TRUE(row->join('|').contains(subItem))
              << menu.toStdString() << ", " << item.toStdString() << ", " << subItem.toStdString();
        }
      }
    }
  }
}

TEST_F(Windows, CtrlF4ClosesTheActiveDocumentWindowOnce) {
  TFrmChild* first = open("a_doc", quillDocument("A", "B", "x\n"));
  TFrmChild* second = open("b_doc", quillDocument("A", "B", "x\n"));
  // A QPointer turns null when its object is destroyed, so the test can ask about a window after
  // its close without touching freed memory.
  QPointer<TFrmChild> firstAlive(first);
  QPointer<TFrmChild> secondAlive(second);
  QApplication::setActiveWindow(parent);
  // The key goes to the text view, where the focus of a user would be, and must get from there to
  // the close command. The first window is checked as well, because one key press handled twice
  // would close both.
  QTest::keyClick(second->MemMain, Qt::Key_F4, Qt::ControlModifier);
  QApplication::processEvents();
  // processEvents() does not by itself carry out deleteLater() requests made at this level, so the
  // deferred deletions are sent explicitly. Without this the closed window could still be alive at
  // the check.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(secondAlive.isNull());
  EXPECT_FALSE(firstAlive.isNull());
  // The current document window is not changed by a close, and reads as gone.
  EXPECT_EQ(FrmChild.data(), nullptr);
}

TEST_F(Windows, TileStacksFullWidthBandsAndCascadeOverlaps) {
  open("a_doc", quillDocument("A", "B", "x\n"));
  open("b_doc", quillDocument("A", "B", "x\n"));
  open("c_doc", quillDocument("A", "B", "x\n"));
  const QRect client = parent->ClientArea()->viewport()->rect();
  ASSERT_TRUE(choose(*parent, QStringLiteral("&Window"), QStringLiteral("&Tile")));
  const auto subs = parent->ClientArea()->subWindowList();
  // `top` runs down the area, adding the height of each window in creation order. Each window must
  // start where the one before it ends, and the sum must equal the client height, so a division of
  // the height that leaves spare pixels or overlaps would fail.
  int top = 0;
  for (QMdiSubWindow* sub : subs) {
    EXPECT_EQ(sub->x(), 0);
    EXPECT_EQ(sub->width(), client.width());
    EXPECT_EQ(sub->y(), top);
    top += sub->height();
  }
  EXPECT_EQ(top, client.height());

  ASSERT_TRUE(choose(*parent, QStringLiteral("&Window"), QStringLiteral("&Cascade")));
  EXPECT_LT(subs[0]->pos().x(), subs[1]->pos().x());
  EXPECT_LT(subs[0]->pos().y(), subs[1]->pos().y());
}

// A new document window takes most of the client area, as the platform's own placement of a new
// child window gives it, a step down and to the right of the one opened last, and back in the
// corner once the next step would leave the area; Cascade gives every window that size again.
TEST_F(Windows, NewWindowsAreSizedForReadingAndCascadeKeepsThemSo) {
  // A fixed, roomy client area makes the proportions and the number of cascade steps independent
  // of the main window's starting size.
  parent->ClientArea()->resize(1500, 920);
  const QRect client = parent->ClientArea()->viewport()->rect();
  std::vector<QMdiSubWindow*> subs;
  // Windows are opened until one lands in the corner again. The first is there too, hence the
  // demand for at least two; the limit of 40 ends the loop if the cascade never wraps, which the
  // ASSERT after it then reports.
  for (int i = 0; i < 40 && (subs.size() < 2 || subs.back()->pos() != QPoint(0, 0)); ++i)
    subs.push_back(open("doc" + std::to_string(i) + "_doc", quillDocument("A", "B", "x\n"))->SubWindow());
  ASSERT_GT(subs.size(), 3u);
  ASSERT_LT(subs.size(), 40u) << "the cascade comes back to the corner";
  const QSize size = subs[0]->size();
  EXPECT_GT(size.width(), client.width() * 3 / 4);
  EXPECT_GT(size.height(), client.height() * 3 / 5);
  // The step is taken from the second window instead of being written down. Window i must then
  // stand at (i * step, i * step) with the first one's size. The last window is left out of the
  // loop, since it is the one that went back to the corner.
  const int step = subs[1]->x();
  EXPECT_GT(step, 0);
  for (std::size_t i = 0; i + 1 < subs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(subs[i]->geometry(), QRect(QPoint(int(i) * step, int(i) * step), size));
    EXPECT_TRUE(client.contains(subs[i]->geometry()));
  }
  EXPECT_EQ(subs.back()->geometry(), QRect(QPoint(0, 0), size));

  // Two windows are disturbed in different ways, one resized and one maximised, to show that
  // Cascade brings both back to the size of a new window.
  subs[1]->setGeometry(300, 200, 330, 300);
  subs[2]->showMaximized();
  ASSERT_TRUE(choose(*parent, QStringLiteral("&Window"), QStringLiteral("&Cascade")));
  for (QMdiSubWindow* sub : subs) EXPECT_EQ(sub->size(), size);
  // The active window stays on top, in the last place of its round.
  QMdiSubWindow* top = parent->ClientArea()->activeSubWindow();
  // Stacking order runs from the bottom to the top, so the last entry is the window in front. Its
  // x and y are equal because a cascade step is the same in both directions.
  EXPECT_EQ(parent->ClientArea()->subWindowList(QMdiArea::StackingOrder).back(), top);
  EXPECT_EQ(top->pos().x(), top->pos().y());
}

TEST_F(Windows, ArrangeAllLinesMinimisedWindowsUpAlongTheBottom) {
  open("a_doc", quillDocument("A", "B", "x\n"));
  open("b_doc", quillDocument("A", "B", "x\n"));
  open("c_doc", quillDocument("A", "B", "x\n"));
  // The first and third windows are minimised and the second is left normal between them. The
  // third must follow directly after the first, at x equal to its width, without a gap for the
  // second, which stays where it was moved to.
  const auto subs = parent->ClientArea()->subWindowList();
  subs[0]->showMinimized();
  subs[2]->showMinimized();
  subs[1]->move(40, 30);
  ASSERT_TRUE(choose(*parent, QStringLiteral("&Window"), QStringLiteral("&Arrange All")));
  const int bottom = parent->ClientArea()->viewport()->height();
  // QRect::bottom() is y + height - 1, so one is added to get the edge that has to meet the end of
  // the client area.
  EXPECT_EQ(subs[0]->geometry().bottom() + 1, bottom);
  EXPECT_EQ(subs[2]->geometry().bottom() + 1, bottom);
  EXPECT_EQ(subs[0]->x(), 0);
  EXPECT_EQ(subs[2]->x(), subs[0]->width());
  EXPECT_EQ(subs[1]->pos(), QPoint(40, 30));
}

TEST_F(Windows, TheDefaultFontAndBackgroundReachOnlyLaterWindows) {
  TFrmChild* before = open("a_doc", quillDocument("A", "B", "x\n"));
  {
    modal::Script script;
    script.then(chooseFont(QStringLiteral("DejaVu Sans Mono"), 17, {.Italic = true},
                           QStringLiteral("Maroon")));
    script.then(chooseColour(QColor(0x10, 0x20, 0x30)));
    ASSERT_TRUE(choose(*parent, kDefaults, QStringLiteral("&Font ...")));
    ASSERT_TRUE(choose(*parent, kDefaults, QStringLiteral("&Background ...")));
    EXPECT_EQ(script.unanswered(), 0);
  }
  // Defaults shows them from now on.
  const TFont chosen = shownFont(*parent, kDefaults);
  EXPECT_EQ(chosen.Height, 17);
  EXPECT_TRUE(chosen.Style.Italic);
  EXPECT_EQ(chosen.Color, 0x000080u);
  EXPECT_EQ(shownColour(*parent, kDefaults), QColor(0x10, 0x20, 0x30));

  TFrmChild* after = open("b_doc", quillDocument("A", "B", "x\n"));
  EXPECT_EQ(before->MemMain->Font().Height, 11);
  EXPECT_EQ(before->MemMain->Color(), clWindow);
  EXPECT_EQ(after->MemMain->Font(), chosen);
  // The stored colour has red lowest, hence 0x302010 for QColor(0x10, 0x20, 0x30). The palette is
  // checked as well, since that is what Qt paints with: a stored colour that never got there would
  // leave the view white.
  EXPECT_EQ(after->MemMain->Color(), 0x302010u);
  EXPECT_EQ(after->MemMain->palette().color(QPalette::Base), QColor(0x10, 0x20, 0x30));
}

TEST_F(Windows, CancelledFontAndColourDialogsChangeNothing) {
  TFrmChild* child = open("a_doc", quillDocument("A", "B", "x\n"));
  const TFont font = child->MemMain->Font();
  // The font shown is read before the script is made, so that this extra dialog does not use up
  // one of its four rejections, which belong to the two Defaults and the two Options dialogs.
  const TFont shown = shownFont(*parent, kDefaults);
  modal::Script script;
  script.reject().reject().reject().reject();
  choose(*parent, kDefaults, QStringLiteral("&Font ..."));
  choose(*parent, kDefaults, QStringLiteral("&Background ..."));
  choose(*parent, QStringLiteral("&Options"), QStringLiteral("&Font ..."));
  choose(*parent, QStringLiteral("&Options"), QStringLiteral("&Background ..."));
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(shownFont(*parent, kDefaults), shown);
  EXPECT_EQ(child->MemMain->Font(), font);
  EXPECT_EQ(child->MemMain->Color(), clWindow);
  // A window opened now has the defaults as they were.
  TFrmChild* later = open("b_doc", quillDocument("A", "B", "x\n"));
  EXPECT_EQ(later->MemMain->Font(), font);
  EXPECT_EQ(later->MemMain->Color(), clWindow);
}

// The built-in background is clWindow, stored as 0x80000005. That names a system colour and has no
// red, green and blue of its own, so the dialog must be given the colour that the palette has for
// it.
TEST_F(Windows, TheColourDialogStartsFromWhatASystemColourStandsFor) {
  QColor started;
  modal::Script script;
  script.then([&](QDialog& d) {
    started = dynamic_cast<QColorDialog&>(d).currentColor();
    return int(QDialog::Rejected);
  });
  choose(*parent, kDefaults, QStringLiteral("&Background ..."));
  EXPECT_EQ(started, QApplication::palette().color(QPalette::Base));
}

TEST_F(Windows, OptionsFontAndBackgroundChangeOnlyThisWindow) {
  TFrmChild* first = open("a_doc", quillDocument("A", "B", "x\n"));
  TFrmChild* second = open("b_doc", quillDocument("A", "B", "x\n"));
  modal::Script script;
  script.then(chooseFont(QStringLiteral("DejaVu Sans"), 20, {.Bold = true}));
  script.then(chooseColour(QColor(0xFF, 0xFF, 0x00)));
  // Options acts on the active document window, which is the second one, opened last. Yellow,
  // QColor(0xFF, 0xFF, 0x00), is held as 0x00FFFF with red in the lowest byte.
  choose(*parent, QStringLiteral("&Options"), QStringLiteral("&Font ..."));
  choose(*parent, QStringLiteral("&Options"), QStringLiteral("&Background ..."));
  EXPECT_EQ(second->MemMain->Font().Height, 20);
  EXPECT_TRUE(second->MemMain->Font().Style.Bold);
  EXPECT_EQ(second->MemMain->Color(), 0x00FFFFu);
  EXPECT_EQ(first->MemMain->Font().Height, 11);
  EXPECT_EQ(first->MemMain->Color(), clWindow);
  // The defaults are as they were: a window opened now has them.
  TFrmChild* later = open("c_doc", quillDocument("A", "B", "x\n"));
  EXPECT_EQ(later->MemMain->Font().Height, 11);
  EXPECT_EQ(later->MemMain->Color(), clWindow);
}

// The font dialog's sample is in the colour the font has, and in each colour chosen.
TEST_F(Windows, TheFontDialogsSampleTakesTheChosenColour) {
  QColor started;
  std::vector<std::pair<QString, QColor>> shown;
  modal::Script script;
  // The first dialog is accepted with Green, so that the default font has a colour of its own when
  // the second dialog opens. A sample that always started black would otherwise go unnoticed.
  script.then([](QDialog& d) {
    auto& dialog = dynamic_cast<FontColourDialog&>(d);
    dialog.colours->setCurrentIndex(dialog.colours->findText(QStringLiteral("Green")));
    return int(QDialog::Accepted);
  });
  ASSERT_TRUE(choose(*parent, kDefaults, QStringLiteral("&Font ...")));
  script.then([&](QDialog& d) {
    auto& dialog = dynamic_cast<FontColourDialog&>(d);
    const auto* sample = dialog.findChild<QLineEdit*>(QStringLiteral("qt_fontDialog_sampleEdit"));
    EXPECT_NE(sample, nullptr);
    // gtest's ASSERT cannot be used in a lambda that returns a value, so a missing sample is
    // reported by the EXPECT and the dialog is then left before the pointer is used.
    if (!sample) return int(QDialog::Rejected);
    started = sample->palette().color(QPalette::Text);
    for (const QString& name : {QStringLiteral("Red"), QStringLiteral("Navy")}) {
      dialog.colours->setCurrentIndex(dialog.colours->findText(name));
      shown.emplace_back(name, sample->palette().color(QPalette::Text));
    }
    return int(QDialog::Rejected);
  });
  ASSERT_TRUE(choose(*parent, kDefaults, QStringLiteral("&Font ...")));
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(started, QColor(0x00, 0x80, 0x00));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].second, QColor(0xFF, 0x00, 0x00));
  EXPECT_EQ(shown[1].second, QColor(0x00, 0x00, 0x80));
}

// A double click on one of four labels and its outcome. `ok` chooses between accepting and
// cancelling the typed text, and header and footer are both labels' texts afterwards, so that an
// edit reaching the wrong one is caught.
struct LabelEditCase {
  const char* name;
  int label;  // 0 LabHeader, 1 Label1, 2 LabFooter, 3 Label3
  bool ok;
  QString typed;
  QString caption;
  QString prompt;
  QString header;
  QString footer;
};

TEST_F(Windows, DoubleClickingALabelEditsTheHeaderOrFooter) {
  const LabelEditCase cases[] = {
      {"header label, OK", 0, true, "New head", "Edit header text", "Enter new header text",
       "New head", "Foot"},
      {"Header : label, OK", 1, true, "Other", "Edit header text", "Enter new header text",
       "Other", "Foot"},
      {"footer label, empty entry", 2, true, "", "Edit footer text", "Enter new footer text",
       "Head", ""},
      {"Footer : label, Cancel", 3, false, "ignored", "Edit footer text", "Enter new footer text",
       "Head", "Foot"},
  };
  for (const LabelEditCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFrmChild* child = open("a_doc", quillDocument("Head", "Foot", "x\n"));
    // The order here must match the numbers in LabelEditCase::label. The first two labels lead to
    // the header and the last two to the footer, which the `c.label < 2` below relies on.
    TLabel* labels[] = {child->LabHeader, child->Label1, child->LabFooter, child->Label3};
    QString caption, prompt, startedWith;
    bool selected = false;
    modal::Script script;
    script.then([&](QDialog& d) {
      caption = d.windowTitle();
      auto* entry = d.findChild<QLineEdit*>();
      auto* label = d.findChild<QLabel*>();
      prompt = label ? label->text() : QString();
      startedWith = entry->text();
      // The old text has to be selected as a whole, so that a user's first key replaces it instead
      // of adding to it.
      selected = entry->selectedText() == entry->text();
      EXPECT_EQ(entry->maxLength(), 255);
      entry->setText(c.typed);
      return int(c.ok ? QDialog::Accepted : QDialog::Rejected);
    });
    QTest::mouseDClick(labels[c.label], Qt::LeftButton);
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_EQ(caption, c.caption);
    EXPECT_EQ(prompt, c.prompt);
    EXPECT_EQ(startedWith, c.label < 2 ? "Head" : "Foot");
    EXPECT_TRUE(selected);
    EXPECT_EQ(child->LabHeader->Caption(), c.header);
    // Accepting an empty entry leaves the footer label empty. That differs from opening a document
    // without a footer, which shows "No footer".
    EXPECT_EQ(child->LabFooter->Caption(), c.footer);
  }
}

// The box's caption shows whole, and its entry holds the longest caption a document has (118
// characters) without scrolling it, at the form's font.
TEST_F(Windows, TheEditBoxShowsItsWholeCaptionAndALongestHeader) {
  // The piece has 53 characters, so three of them make 159, cut to the 118 of the longest caption.
  // Varied text gives a realistic width, which a row of one letter would not.
  const QString longest = QString(QStringLiteral("- Sinclair QL toolkit updates, issue 12, page nnn -  ")).repeated(3).left(118);
  TFrmChild* child = open("a_doc", quillDocument(longest.toStdString(), "Foot", "x\n"));
  ASSERT_EQ(child->LabHeader->Caption(), longest);
  int dialogWidth = 0, textWidth = 0, room = 0;
  QString family;
  modal::Script script;
  script.then([&](QDialog& d) {
    // The widths are valid only after the dialog has been shown and laid out. A script's answer
    // may run before that, so the dialog is shown and its events processed here first.
    d.show();
    QApplication::processEvents();
    auto* entry = d.findChild<QLineEdit*>();
    dialogWidth = d.width();
    textWidth = entry->fontMetrics().horizontalAdvance(entry->text());
    room = entry->contentsRect().width();
    family = entry->font().family();
    return int(QDialog::Rejected);
  });
  QTest::mouseDClick(child->LabHeader, Qt::LeftButton);
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_LT(textWidth, room);
  EXPECT_GT(dialogWidth, QFontMetrics(QApplication::font()).horizontalAdvance("Edit header text") + 100);
  EXPECT_EQ(family, child->LabHeader->font().family());
}

TEST_F(Windows, CaptionsFromAFileAreShownAsPlainText) {
  // The text has a tag, an entity and Qt's "[*]" mark. Treated as rich text it would lose the tags
  // and turn "&amp;" into "&", so an exact comparison detects either.
  const std::string markup = "<b>bold</b> &amp; [*]";
  writeFile(dir / "x[*]_doc", quillDocument(markup, "<i>f</i>", "x\n"));
  TFrmChild* child = openExisting(dir / "x[*]_doc");
  EXPECT_EQ(child->LabHeader->textFormat(), Qt::PlainText);
  EXPECT_EQ(child->LabHeader->Caption(), QString::fromStdString(markup));
  EXPECT_EQ(child->Caption(), qpath(dir / "x[*]_doc"));
  // Qt's title placeholder would otherwise eat the [*] of the name.
  EXPECT_TRUE(child->SubWindow()->windowTitle().contains("x[*]"));
}

TEST_F(Windows, CaptionsAndTextShowTheQlCharacters) {
  // Bytes of the QL character set: 0x83 is é, 0x60 is £, 0xB5 is € and 0x9C is ß. The literals are
  // split after \x60 because a hex escape takes every hex digit that follows, so the 5 or the 10
  // would become part of it.
  TFrmChild* child = open("a_doc", quillDocument("caf\x83 \x60" "5", "\xB5 \x01\xC9", "co\x9Ct \x60" "10\n"));
  EXPECT_EQ(child->LabHeader->Caption(), QString::fromUtf8("café £5"));
  // A control byte stays; 0xC0 and up are the Latin-1 that another machine left.
  EXPECT_EQ(child->LabFooter->Caption(), QString::fromUtf8("€ \x01É"));
  EXPECT_EQ(child->MemMain->toPlainText(), QString::fromUtf8("coßt £10\n"));
}

TEST_F(Windows, APanelsHintShowsOverItsControlsWithoutAHintOfTheirOwn) {
  TFrmChild* child = open("a_doc", quillDocument("Head", "Foot", "x\n"));
  const struct {
    QWidget* control;
    QString hint;
  } cases[] = {
      {child->LabHeader, "Shows the file header (Doubleclick to see it all)"},
      {child->CbHeadTotal, "Shows the file header (Doubleclick to see it all)"},
      {child->Label3, "Shows the file footer (Doubleclick to see it all)"},
      {child->CbPrintFooter, "Shows the file footer (Doubleclick to see it all)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control->metaObject()->className());
    // The event is sent to the control itself, which ignores it for want of a hint. Qt then passes
    // a tooltip event on to the parent widget, and that is how the panel's hint gets to show over
    // its labels and check boxes.
    QHelpEvent event(QEvent::ToolTip, QPoint(2, 2), c.control->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(c.control, &event);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), c.hint);
    QToolTip::hideText();
  }
}

// Opening is not an edit: undo right after it keeps the document; typing is undone as usual.
TEST_F(Windows, UndoAfterOpeningKeepsTheTextAndUndoesTyping) {
  TFrmChild* child = open("a_doc", quillDocument("A", "B", "one\ntwo\n"));
  child->MemMain->setFocus();
  // If the loaded text had gone into the undo history, this first undo would empty the view. The
  // later one must take back "typed" in one go, as Qt joins consecutive typing into one undo step.
  QTest::keyClick(child->MemMain, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(child->MemMain->toPlainText(), "one\ntwo\n");
  QTest::keyClicks(child->MemMain, "typed");
  EXPECT_NE(child->MemMain->toPlainText(), "one\ntwo\n");
  QTest::keyClick(child->MemMain, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(child->MemMain->toPlainText(), "one\ntwo\n");
}

TEST_F(Windows, TabInTheTextViewTypesATab) {
  TFrmChild* child = open("a_doc", quillDocument("A", "B", "ab\n"));
  child->MemMain->setFocus();
  QTextCursor cursor = child->MemMain->textCursor();
  // Position 1 is between the two letters, so the result "a\tb" shows that the tab was inserted at
  // the cursor and that the key did not move the focus to the next control.
  cursor.setPosition(1);
  child->MemMain->setTextCursor(cursor);
  QTest::keyClick(child->MemMain, Qt::Key_Tab);
  EXPECT_EQ(lines(child).value(0), "a\tb");
}

// --- Save as ---

class SaveAs : public Windows {
 protected:
  // Runs File, Save as in the active window with the save dialog answered by `answer`.
  // Save as, the dialog answered by `answer`, and the question before replacing a file that
  // exists by `replace` when given.
  void saveAs(modal::Answer answer, modal::Answer replace = {}) {
    modal::Script script;
    script.then(std::move(answer));
    // The second answer is queued only when a test expects the question about replacing. If the
    // question comes unexpectedly it has no answer and is counted as unanswered. A failing ASSERT
    // here leaves just this helper, and the calling test goes on.
    if (replace) script.then(std::move(replace));
    ASSERT_TRUE(choose(*parent, kFile, QStringLiteral("&Save as ...")));
    EXPECT_EQ(script.remaining(), 0);
    EXPECT_EQ(script.unanswered(), 0);
  }
};

TEST_F(SaveAs, WritesEveryLineWithCrLfUnderTheSuggestedName) {
  open("letter_doc", quillDocument("H", "F", "one\0\ttwo\0\0caf\xE9\0"s));
  QString suggested;
  saveAs(confirmFile(suggested));
  EXPECT_EQ(suggested, qpath(dir / "letter.txt"));
  // Four lines come out: "one", a line that keeps its leading tab, an empty one and "café". The
  // byte 0xE9, the Latin-1 é, is written as the two UTF-8 bytes C3 A9. The last line is ended by
  // CR LF like the others.
  EXPECT_EQ(readFile(dir / "letter.txt"), "one\r\n\ttwo\r\n\r\ncaf\xC3\xA9\r\n");
  QString next;
  saveAs(startingFile(next));
  EXPECT_EQ(next, qpath(dir / "letter.txt"));
  EXPECT_EQ(ScreenCursor(), TCursor::Default);
}

TEST_F(SaveAs, DocumentAndTypedCharactersAreWrittenAsUtf8) {
  TFrmChild* child = open("a_doc", quillDocument("H", "F", "caf\x83 \x60" "5\n"));
  saveAs(chooseFile(qpath(dir / "doc.txt")));
  EXPECT_EQ(readFile(dir / "doc.txt"), "\x63\x61\x66\xc3\xa9\x20\xc2\xa3\x35\r\n");
  // The new text goes beyond what the QL can hold, up to a character outside the basic plane,
  // which a QString keeps as two units and UTF-8 as four bytes. Its unfinished last line gets a CR
  // LF in the file, and the name "out" gets no ending added.
  child->MemMain->setPlainText(QString::fromUtf8("caf\u00e9\t\u20ac \u0109 \u03b1 \U0001F600\nlast line, not ended"));
  saveAs(chooseFile(qpath(dir / "out")));
  EXPECT_EQ(readFile(dir / "out"), "café\t€ ĉ α \U0001F600\r\nlast line, not ended\r\n");
}

TEST_F(SaveAs, EmptyViewEmptiesAnExistingFileAndTwoLineBreaksEndWithOneEmptyLine) {
  TFrmChild* child = open("a_doc", quillDocument("H", "F", ""));
  writeFile(dir / "old.txt", "a much longer old text that must leave no tail\r\n");
  saveAs(chooseFile(qpath(dir / "old.txt")), press(QMessageBox::Yes));
  EXPECT_EQ(readFile(dir / "old.txt"), "");
  // "end\n\n" has an empty paragraph after its second break. That one is not written as a line of
  // its own, so the file has "end" and one empty line, not two. An empty view writes no line at
  // all, which also shows that the old content is cut off.
  child->MemMain->setPlainText(QStringLiteral("end\n\n"));
  saveAs(chooseFile(qpath(dir / "old.txt")), press(QMessageBox::Yes));
  EXPECT_EQ(readFile(dir / "old.txt"), "end\r\n\r\n");
}

TEST_F(SaveAs, AWrappedParagraphIsSavedAsItsDisplayLinesAndAsOneLineWhenWide) {
  std::string paragraph;
  for (int i = 0; i < 12; ++i) paragraph += "word" + std::to_string(i) + " ";
  paragraph += "end";
  TFrmChild* child = open("a_doc", quillDocument("H", "F", paragraph + "\n"));
  QMdiSubWindow* sub = child->SubWindow();
  sub->showNormal();
  sub->resize(200, 300);
  // Resizing takes effect on the wrapping once the events have run, and the save writes the lines
  // as they are wrapped on screen. Without this the first file could have the breaks of the old
  // width.
  QApplication::processEvents();
  saveAs(chooseFile(qpath(dir / "narrow.txt")));
  const std::string narrow = readFile(dir / "narrow.txt");
  int breaks = 0;
  // Each search goes on two characters after the last find, past its CR LF. The final line end is
  // counted too, so 3 means at least three display lines for this paragraph of 77 characters.
  for (std::size_t at = narrow.find("\r\n"); at != std::string::npos; at = narrow.find("\r\n", at + 2))
    ++breaks;
  EXPECT_GE(breaks, 3);
  std::string joined = narrow;
  std::erase(joined, '\r');
  std::erase(joined, '\n');
  // With the CR and LF characters taken out, the text must equal the paragraph exactly, so the
  // space at which a line wraps has to be kept in the file.
  EXPECT_EQ(joined, paragraph);

  sub->resize(2000, 300);
  QApplication::processEvents();
  saveAs(chooseFile(qpath(dir / "wide.txt")));
  EXPECT_EQ(readFile(dir / "wide.txt"), paragraph + "\r\n");
}

TEST_F(SaveAs, TheDialogListsTextFilesFirstAndAllFilesSecond) {
  open("memo_doc", quillDocument("H", "F", "x\n"));
  QStringList filters;
  QString selected;
  saveAs([&](QDialog& d) {
    auto& dialog = dynamic_cast<QFileDialog&>(d);
    filters = dialog.nameFilters();
    selected = dialog.selectedNameFilter();
    return int(QDialog::Rejected);
  });
  EXPECT_EQ(filters, (QStringList{"Text files (*.txt)", "All files (*)"}));
  EXPECT_EQ(selected, "Text files (*.txt)");
}

TEST_F(SaveAs, ACancelledDialogWritesNothingAndKeepsTheSuggestedName) {
  open("memo_doc", quillDocument("H", "F", "x\n"));
  // A cancel must not count as a save: no file appears, and the next dialog starts from the same
  // suggestion.
  saveAs([](QDialog&) { return int(QDialog::Rejected); });
  EXPECT_FALSE(fs::exists(dir / "memo.txt"));
  QString next;
  saveAs(startingFile(next));
  EXPECT_EQ(next, qpath(dir / "memo.txt"));
}

TEST_F(SaveAs, AFileThatCannotBeCreatedShowsTheErrorAndRestoresTheCursor) {
  open("memo_doc", quillDocument("H", "F", "x\n"));
  const QString target = qpath(dir / "missing-folder" / "memo.txt");
  SeenBox box;
  modal::Script script;
  script.then(chooseFile(target)).then(recordBox(box));
  ASSERT_TRUE(choose(*parent, kFile, QStringLiteral("&Save as ...")));
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(box.text, "Cannot create file " + target + ".");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.title, "Plaintex 2");
  // A failed save has to restore the cursor just as a successful one does, although it leaves the
  // writing through an error.
  EXPECT_EQ(ScreenCursor(), TCursor::Default);
}

TEST_F(SaveAs, AnOlderWindowSuggestsItsOwnFileNotTheNewest) {
  TFrmChild* older = open("alpha_doc", quillDocument("H", "F", "alpha\n"));
  open("beta_doc", quillDocument("H", "F", "beta\n"));
  // FrmChild was last set by opening "beta_doc". The save must go by the active window instead,
  // both for the name it suggests and for the text it writes.
  parent->ClientArea()->setActiveSubWindow(older->SubWindow());
  QString suggested;
  saveAs(confirmFile(suggested));
  EXPECT_EQ(suggested, qpath(dir / "alpha.txt"));
  EXPECT_EQ(readFile(dir / "alpha.txt"), "alpha\r\n");
  EXPECT_FALSE(fs::exists(dir / "beta.txt"));
}

// The document's own file under any of its names is refused before the question whether to
// replace it, and the dialog shows again for another name; the document keeps its bytes.
TEST_F(SaveAs, TheDocumentItselfIsRefusedUnderAnyNameAndTheDialogShowsAgain) {
  const std::string bytes = quillDocument("H", "F", "kept\n");
  const TFrmChild* child = open("memo_doc", bytes);
  const QString caption = child->Caption();
  fs::create_directory(dir / "sub");
  // A hard link has a path of its own and is still the same file, so comparing names, even
  // resolved ones, would not recognise it. The symbolic link and the paths through "sub", which
  // has to exist for them, cover the cases where the names differ but resolve to one.
  fs::create_hard_link(dir / "memo_doc", dir / "hard");
  fs::create_symlink("memo_doc", dir / "soft");
  const char* const names[] = {"memo_doc", "hard", "soft", "sub/../memo_doc", "./sub/../memo_doc"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    SeenBox box;
    modal::Script script;
    // Three answers for three dialogs: the document's own file, the refusal, and a usable name in
    // the dialog that comes back. A question about replacing the file before the refusal would
    // take the second answer and record a different text.
    script.then(chooseFile(qpath(dir) + "/" + name)).then(recordBox(box)).then(chooseFile(qpath(dir / "memo.txt")));
    ASSERT_TRUE(choose(*parent, kFile, QStringLiteral("&Save as ...")));
    EXPECT_EQ(script.remaining(), 0);
    EXPECT_EQ(script.unanswered(), 0);
    // Just the end of the message is compared, because it begins with the name that was chosen,
    // which differs from round to round.
    EXPECT_TRUE(box.text.endsWith(" is the document " + caption + " itself. Choose another name for its text."))
        << box.text.toStdString();
    EXPECT_EQ(readFile(dir / "memo_doc"), bytes);
    EXPECT_EQ(readFile(dir / "memo.txt"), "kept\r\n");
    // The text file is removed so that the next round saves to a free name again; left in place,
    // it would bring up the question about replacing it, for which there is no answer.
    fs::remove(dir / "memo.txt");
  }
}

// The last character is compared with "." (0x2E) by its code. "r" (0x72) and "?" (0x3F) come after
// it and get a full stop, even though "Why?." then has two marks. "%" (0x25), "-" (0x2D) and "."
// itself do not, and an empty text stays empty.
TEST(ExceptionBox, AddsAFullStopOnlyAfterACharacterThatSortsAfterIt) {
  EXPECT_EQ(exceptionBoxText("Range check error"), "Range check error.");
  EXPECT_EQ(exceptionBoxText("Done."), "Done.");
  EXPECT_EQ(exceptionBoxText("Why?"), "Why?.");
  EXPECT_EQ(exceptionBoxText("50%"), "50%");
  EXPECT_EQ(exceptionBoxText("a -"), "a -");
  EXPECT_EQ(exceptionBoxText(""), "");
}

}  // namespace
