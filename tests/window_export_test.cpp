// Export from a document window, as a user does it: File, Export and a format, the save dialog
// answered by a script; each format written by the converter's own writer, through its safe
// writer, never over the document itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QTest>

#include "child.h"
#include "html_writer.h"
#include "markdown_writer.h"
#include "parent.h"
#include "pdf_helpers.h"
#include "system_faces.h"
#include "quill_document.h"
#include "window_helpers.h"

using namespace testing_windows;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

const QString kFile = QStringLiteral("&File");
const QString kExport = QStringLiteral("&Export");

const std::string kBody = "\x0f" "Minutes\x0f\0Present: the committee\0Next meeting\tFriday\0"s;
// Its text as the converter writes it.
const std::string kBodyText = "Minutes\r\nPresent: the committee\r\nNext meeting\tFriday\r\n";

struct FormatCase {
  QString item;
  const char* extension;
  QString filter;
  std::string start;  // of the written file
  QString title;      // of the save dialog
};

class Export : public WindowTest {
 protected:
  // File, Export, `item` in the active window, the dialogs answered by `script`.
  void exportAs(const QString& item, modal::Script& script) {
    QAction* action = nullptr;
    if (QAction* submenu = findItem(*parent, kFile, kExport); submenu && submenu->menu())
      for (QAction* candidate : submenu->menu()->actions())
        if (candidate->text() == item) action = candidate;
    ASSERT_NE(action, nullptr) << item.toStdString();
    action->trigger();
    EXPECT_EQ(script.remaining(), 0);
    EXPECT_EQ(script.unanswered(), 0);
  }

  static std::vector<FormatCase> formats() {
    std::vector<FormatCase> cases{
        {"Plain &text ...", ".txt", "Text files (*.txt)", kBodyText, "Export as Plain text"},
        {"&PDF ...", ".pdf", "PDF documents (*.pdf)", "%PDF-", "Export as PDF"}};
#ifdef PLAINTEX_ZIP
    cases.push_back({"&Word document ...", ".docx", "Word documents (*.docx)", "PK\x03\x04", "Export as Word document"});
    cases.push_back(
        {"&OpenDocument text ...", ".odt", "OpenDocument texts (*.odt)", "PK\x03\x04", "Export as OpenDocument text"});
#endif
    cases.push_back({"&HTML ...", ".html", "HTML pages (*.html)", "<!DOCTYPE html>", "Export as HTML"});
    cases.push_back({"&Markdown ...", ".md", "Markdown texts (*.md)", "**Minutes**", "Export as Markdown"});
    return cases;
  }
};

// Each format under the document's name with its extension, beside the document, in a dialog
// that lists the format's files first; the file is the converter's.
TEST_F(Export, EachFormatIsWrittenUnderTheDocumentsNameBesideIt) {
  open("minutes_doc", quillDocumentWithTables("Club minutes", "page nnn", kBody));
  QuillDocumentResult read = ReadQuillDocument((dir / "minutes_doc").string());
  ASSERT_EQ(read.ErrorMessage, "");
  FormatOptions options;
  options.title = "minutes_doc";
  for (const FormatCase& c : formats()) {
    SCOPED_TRACE(c.extension);
    QString proposed, title;
    QStringList filters;
    modal::Script script;
    script.then([&](QDialog& d) {
      auto& dialog = dynamic_cast<QFileDialog&>(d);
      filters = dialog.nameFilters();
      proposed = dialog.selectedFiles().value(0);
      title = dialog.windowTitle();
      return int(QDialog::Accepted);
    });
    exportAs(c.item, script);
    const fs::path written = dir / ("minutes"s + c.extension);
    EXPECT_EQ(proposed, qpath(written));
    EXPECT_EQ(filters, (QStringList{c.filter, "All files (*)"}));
    EXPECT_EQ(title, c.title);
    const std::string bytes = readFile(written);
    EXPECT_EQ(bytes.substr(0, c.start.size()), c.start);
    if (c.extension == ".txt"s) {
      EXPECT_EQ(bytes, c.start);
    }
    if (c.extension == ".html"s || c.extension == ".md"s || c.extension == ".pdf"s) {
      // The converter's own writers: the PDF too is the converter's, byte for byte.
      std::string expected;
      const auto write = c.extension == ".html"s ? WriteHtml : c.extension == ".md"s ? WriteMarkdown : WritePdf;
      write(read.Document, options, [&](std::string_view piece) { expected += piece; });
      EXPECT_EQ(bytes, expected);
    }
  }
  const auto pages = testing_pdf::pdfRows(qpath(dir / "minutes.pdf"));
  ASSERT_EQ(pages.size(), 1u);
  QStringList printed;
  for (const testing_pdf::Row& row : pages[0]) printed << row.text;
  EXPECT_TRUE(printed.contains("Minutes")) << printed.join('|').toStdString();
  EXPECT_TRUE(printed.contains("page 1")) << printed.join('|').toStdString();
}

// After an export elsewhere the next one, of any document, is proposed in that folder.
TEST_F(Export, TheNextExportIsProposedInTheFolderOfTheLast) {
  TFrmChild* first = open("alpha_doc", quillDocumentWithTables("A", "", "a\0"s));
  TFrmChild* second = open("beta.doc", quillDocumentWithTables("B", "", "b\0"s));
  fs::create_directories(dir / "out");
  struct Step {
    TFrmChild* window;
    fs::path proposed, chosen;
  };
  const Step steps[] = {
      {first, dir / "alpha.html", dir / "out" / "mine.html"},
      {second, dir / "out" / "beta.html", dir / "out" / "beta.html"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.chosen.string());
    parent->ClientArea()->setActiveSubWindow(step.window->SubWindow());
    QString proposed;
    modal::Script script;
    script.then([&](QDialog& d) {
      auto& dialog = dynamic_cast<QFileDialog&>(d);
      proposed = dialog.selectedFiles().value(0);
      dialog.selectFile(qpath(step.chosen));
      return int(QDialog::Accepted);
    });
    exportAs("&HTML ...", script);
    EXPECT_EQ(proposed, qpath(step.proposed));
    EXPECT_TRUE(fs::exists(step.chosen));
  }
}

// The document's own file, under any of its names, is refused before the question whether to
// replace it, and the dialog shows again; an existing other file is replaced after Yes only.
TEST_F(Export, NeverOverTheDocumentItselfAndAnotherFileAfterYes) {
  const std::string document = quillDocumentWithTables("H", "F", "kept\0"s);
  const TFrmChild* child = open("memo_doc", document);
  fs::create_symlink("memo_doc", dir / "link");
  for (const char* name : {"memo_doc", "link", "./memo_doc"}) {
    SCOPED_TRACE(name);
    SeenBox box;
    modal::Script script;
    script.then(chooseFile(qpath(dir) + "/" + name)).then(recordBox(box)).then(chooseFile(qpath(dir / "memo.md")));
    exportAs("&Markdown ...", script);
    EXPECT_TRUE(box.text.endsWith(" is the document " + child->Caption() + " itself. Choose another name for its text."))
        << box.text.toStdString();
    EXPECT_EQ(readFile(dir / "memo_doc"), document);
    EXPECT_TRUE(fs::exists(dir / "memo.md"));
    fs::remove(dir / "memo.md");
  }
  writeFile(dir / "old.md", "old");
  for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
    modal::Script script;
    script.then(chooseFile(qpath(dir / "old.md"))).then(press(answer));
    if (answer == QMessageBox::No) script.reject();  // the dialog again, then cancelled
    exportAs("&Markdown ...", script);
    EXPECT_EQ(readFile(dir / "old.md") == "old", answer == QMessageBox::No);
  }
}

struct ExportProblemCase {
  const char* name;
  std::function<void(const fs::path& document)> before;  // done to the document before the export
  std::string bytes;                                     // of the document
  QString chosen;                                        // relative to the folder
  QStringList boxes;                                     // %1 the document, %2 the chosen file
  bool written;
};

// A damaged table is said as a message and the document still written; a document gone since it
// was opened says why it cannot be read; a file that cannot be created says so, as the converter
// does, in the exception box.
TEST_F(Export, ProblemsAreSaidInTheConvertersWords) {
  std::string damaged = quillDocumentWithTables("H", "F", "one\0two\0"s);
  {
    // One slot fewer than the paragraphs: the table does not match the text.
    const std::size_t table = (std::uint8_t(damaged[10]) << 24) | (std::uint8_t(damaged[11]) << 16) |
                              (std::uint8_t(damaged[12]) << 8) | std::uint8_t(damaged[13]);
    damaged.replace(table + 4, 2, quill_fixture::u16be(3));
  }
  const ExportProblemCase cases[] = {
      {"damaged paragraph table", nullptr, damaged, "a.md",
       {"%1: warning: " + QString::fromUtf8(warningText(QuillWarning::ParagraphTable))}, true},
      {"a footer too long for its line, cut to it", nullptr, quillDocumentWithTables("H", std::string(115, 'F'), "x\0"s),
       "a.md", {"%1: warning: " + QString::fromUtf8(warningText(QuillWarning::PageTextCut))}, true},
      {"document gone", [](const fs::path& document) { fs::remove(document); }, quillDocumentWithTables("H", "F", "x\0"s),
       "a.md", {"Cannot open %1\nNo such file or directory"}, false},
      {"no such folder", nullptr, quillDocumentWithTables("H", "F", "x\0"s), "missing/a.md", {"Cannot create file %2."},
       false},
  };
  for (const ExportProblemCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFrmChild* child = open("a_doc", c.bytes);
    if (c.before) c.before(dir / "a_doc");
    const QString chosen = qpath(dir) + "/" + c.chosen;
    std::vector<SeenBox> boxes(std::size_t(c.boxes.size()));
    modal::Script script;
    script.then(chooseFile(chosen));
    for (SeenBox& box : boxes) script.then(recordBox(box));
    exportAs("&Markdown ...", script);
    for (qsizetype i = 0; i < c.boxes.size(); ++i)
      EXPECT_EQ(boxes[std::size_t(i)].text, QString(c.boxes[i]).replace("%1", child->Caption()).replace("%2", chosen));
    EXPECT_EQ(QFile::exists(chosen), c.written);
    QFile::remove(chosen);
    child->Close();
    QApplication::processEvents();
  }
}

// The plain text is the document's own lines, each paragraph one line, whatever the window's
// width and font and the edits of its text (after the question): Save as writes what the window
// shows instead. What the text lacks is said, naming the document.
TEST_F(Export, PlainTextIsTheDocumentsOwnLinesWhateverTheWindow) {
  const std::string paragraph(300, 'w');
  writeFile(dir / "long_doc", quillDocumentWithTables("H", "F", paragraph + "\0second\nline\0"s + "tail"));
  SeenBox opening;
  {
    modal::Script script;
    script.then(chooseFile(qpath(dir / "long_doc"))).then(recordBox(opening));
    ASSERT_TRUE(choose(*parent, kFile, QStringLiteral("&Open ...")));
    EXPECT_EQ(script.unanswered(), 0);
  }
  TFrmChild* child = FrmChild.data();
  child->SubWindow()->showNormal();
  child->SubWindow()->resize(300, 300);
  {
    modal::Script script;
    script.then(chooseFont(QStringLiteral("DejaVu Sans"), 30, {}));
    ASSERT_TRUE(choose(*parent, QStringLiteral("&Options"), QStringLiteral("&Font ...")));
  }
  QApplication::processEvents();
  ASSERT_GT(lines(child).size(), 4) << "the window wraps the long paragraph";
  typeText(child->MemMain, QStringLiteral("typed "));
  SeenBox question, warning;
  modal::Script script;
  script.then(recordBox(question, QMessageBox::Ok)).then(chooseFile(qpath(dir / "long.txt"))).then(recordBox(warning));
  exportAs("Plain &text ...", script);
  EXPECT_TRUE(question.text.startsWith("The document is exported from the Quill file ")) << question.text.toStdString();
  EXPECT_EQ(readFile(dir / "long.txt"), paragraph + "\r\nsecond\r\nline\r\n");
  EXPECT_EQ(warning.text, opening.text);
  EXPECT_EQ(warning.text, child->Caption() + ": warning: 4 bytes after the last line end are not in the text");
  EXPECT_EQ(warning.icon, QMessageBox::Warning);
  child->MemMain->document()->setModified(false);
}

// The header the window shows is the one exported, an edited one as typed; the reader's "No
// footer" of a document without one is no footer.
TEST_F(Export, TheCaptionsShownInTheWindowAreExported) {
  TFrmChild* child = open("minutes_doc", quillDocumentWithTables("Club minutes", "", kBody));
  {
    modal::Script script;
    script.then([](QDialog& d) {
      d.findChild<QLineEdit*>()->setText(QStringLiteral("Edited minutes"));
      return int(QDialog::Accepted);
    });
    QTest::mouseDClick(child->LabHeader, Qt::LeftButton);
    EXPECT_EQ(script.unanswered(), 0);
  }
  ASSERT_EQ(child->LabFooter->Caption(), "No footer");
  modal::Script script;
  script.then(chooseFile(qpath(dir / "minutes.html")));
  exportAs("&HTML ...", script);  // no question: the text is the file's
  const std::string html = readFile(dir / "minutes.html");
  EXPECT_NE(html.find("Edited minutes"), std::string::npos) << html;
  EXPECT_EQ(html.find("Club minutes"), std::string::npos) << html;
  EXPECT_EQ(html.find("No footer"), std::string::npos) << html;
}

// After the text was changed the export says first that it is made from the Quill file; Cancel
// writes nothing.
TEST_F(Export, AChangedTextAsksFirstAndCancelWritesNothing) {
  TFrmChild* child = open("a_doc", quillDocumentWithTables("H", "F", "words\0"s));
  child->MemMain->setPlainText(QStringLiteral("changed"));
  for (const QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::Ok}) {
    SeenBox box;
    modal::Script script;
    script.then(recordBox(box, answer));
    if (answer == QMessageBox::Ok) script.then(chooseFile(qpath(dir / "a.md")));
    exportAs("&Markdown ...", script);
    EXPECT_EQ(box.text, "The document is exported from the Quill file " + child->Caption() +
                            " as it holds it, without the changes made to the text in this window.");
    EXPECT_EQ(fs::exists(dir / "a.md"), answer == QMessageBox::Ok);
  }
  EXPECT_EQ(readFile(dir / "a.md").find("changed"), std::string::npos);
  child->MemMain->document()->setModified(false);
}

}  // namespace
