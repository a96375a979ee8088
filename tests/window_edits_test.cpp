// Edits in the document windows are never lost without a word: closing a window or the program
// asks about changed text, Save as asks before it replaces a file, and the title shows what is
// not saved yet. Driven through the menus, the keyboard and scripted dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiSubWindow>
#include <QTextBlock>
#include <QTest>

#include "child.h"
#include "parent.h"
#include "quill_reader.h"
#include "window_helpers.h"

using namespace testing_windows;
namespace fs = std::filesystem;
using namespace std::string_literals;

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }

namespace {

const QString kFile = QStringLiteral("&File");
const QString kSaveAs = QStringLiteral("&Save as ...");

class Edits : public WindowTest {
 protected:
  TFrmChild* openTyped(const std::string& name, const QString& typed) {
    TFrmChild* child = open(name, quillDocument("H", "F", "first\0second\0"s));
    if (!typed.isEmpty()) {
      child->MemMain->moveCursor(QTextCursor::End);
      QTest::keyClicks(child->MemMain, typed);
    }
    return child;
  }

  // Lets the closed windows go, as the event loop would.
  static void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QString question(const TFrmChild* child) const {
    return QStringLiteral("Save the changes to the text of %1?").arg(child->Caption());
  }
};

TEST_F(Edits, TheTitleShowsChangesNotYetSaved) {
  TFrmChild* child = openTyped("a[*]_doc", QString());
  // Qt shows "[*][*]" as "[*]": the name itself is shown unchanged.
  const QString name = qpath(dir / "a[*]_doc").replace("[*]", "[*][*]");
  EXPECT_EQ(child->SubWindow()->windowTitle(), name);
  EXPECT_FALSE(child->Modified());
  QTest::keyClicks(child->MemMain, QStringLiteral("x"));
  EXPECT_TRUE(child->Modified());
  EXPECT_EQ(child->SubWindow()->windowTitle(), "*" + name);
  {
    modal::Script script;
    script.then(chooseFile(qpath(dir / "a.txt")));
    ASSERT_TRUE(choose(*parent, kFile, kSaveAs));
  }
  EXPECT_FALSE(child->Modified());
  EXPECT_EQ(child->Caption(), qpath(dir / "a[*]_doc"));
  // Undoing the typing after the save is a change against the saved text.
  child->MemMain->undo();
  EXPECT_TRUE(child->Modified());
}

struct CloseCase {
  const char* name;
  bool typed;
  std::vector<QMessageBox::StandardButton> answers;  // to the question, none when not asked
  enum class Save { None, Write, Cancel, Fail } save;
  bool closed;
  std::string written;  // in memo.txt; empty: no file
};

// Closing one window: asked only about changed text; Yes saves through Save as, and the window
// stays open when that is cancelled or fails; Cancel keeps it open with its text.
TEST_F(Edits, ClosingAWindowAsksAboutChangedTextOnly) {
  using Save = CloseCase::Save;
  const CloseCase cases[] = {
      {"unchanged", false, {}, Save::None, true, ""},
      {"No", true, {QMessageBox::No}, Save::None, true, ""},
      {"Cancel", true, {QMessageBox::Cancel}, Save::None, false, ""},
      {"Yes", true, {QMessageBox::Yes}, Save::Write, true, "first\r\nsecond\r\nadded\r\n"},
      {"Yes, Save as cancelled", true, {QMessageBox::Yes}, Save::Cancel, false, ""},
      {"Yes, Save as failed", true, {QMessageBox::Yes}, Save::Fail, false, ""},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "memo.txt");
    TFrmChild* child = openTyped("memo_doc", c.typed ? QStringLiteral("added") : QString());
    const QPointer<TFrmChild> watch = child;
    const QString expectedQuestion = question(child);  // the window may be gone when it is checked
    SeenBox asked, error;
    modal::Script script;
    for (QMessageBox::StandardButton answer : c.answers) script.then(recordBox(asked, answer));
    if (c.save == Save::Write) script.then(chooseFile(qpath(dir / "memo.txt")));
    if (c.save == Save::Cancel) script.reject();
    if (c.save == Save::Fail)
      script.then(chooseFile(qpath(dir / "no folder" / "memo.txt"))).then(recordBox(error));
    ASSERT_TRUE(choose(*parent, kFile, QStringLiteral("&Close")));
    settle();
    EXPECT_EQ(script.remaining(), 0);
    EXPECT_EQ(script.unanswered(), 0);
    if (!c.answers.empty()) {
      EXPECT_EQ(asked.text, expectedQuestion);
      EXPECT_EQ(asked.icon, QMessageBox::Question);
      EXPECT_EQ(asked.title, "Plaintex 2");
    }
    if (c.save == Save::Fail) {
      EXPECT_EQ(error.icon, QMessageBox::Critical);
    }
    EXPECT_EQ(watch.isNull(), c.closed);
    EXPECT_EQ(readFile(dir / "memo.txt"), c.written);
    if (!c.closed) {
      EXPECT_EQ(lines(child).value(2), "added");
      EXPECT_TRUE(child->Modified());
      child->MemMain->document()->setModified(false);
      child->Close();
      settle();
    }
  }
}

// Closing the program asks each window with changed text in turn; a Cancel keeps the program
// and every window, and nothing is saved to the settings.
TEST_F(Edits, ClosingTheProgramAsksEachChangedWindowAndCancelKeepsItRunning) {
  TFrmChild* changed = openTyped("a_doc", QStringLiteral("one"));
  openTyped("b_doc", QString());
  TFrmChild* other = openTyped("c_doc", QStringLiteral("two"));
  const std::string settingsBefore = readFile(dir / "Plaintex.reg");
  {
    SeenBox first, second;
    modal::Script script;
    script.then(recordBox(first, QMessageBox::No)).then(recordBox(second, QMessageBox::Cancel));
    parent->close();
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_EQ(script.remaining(), 0);
    EXPECT_EQ(first.text, question(changed));
    EXPECT_EQ(second.text, question(other));
  }
  EXPECT_TRUE(parent->isVisible());
  EXPECT_EQ(parent->Children().size(), 3u);
  EXPECT_EQ(readFile(dir / "Plaintex.reg"), settingsBefore);

  modal::Script script;
  script.then(press(QMessageBox::Yes)).then(chooseFile(qpath(dir / "a.txt")));
  script.then(press(QMessageBox::No));
  parent->close();
  settle();
  EXPECT_FALSE(parent->isVisible());
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(script.remaining(), 0);
  EXPECT_EQ(readFile(dir / "a.txt"), "first\r\nsecond\r\none\r\n");
  EXPECT_NE(readFile(dir / "Plaintex.reg"), settingsBefore);
}

struct ReplaceCase {
  const char* name;
  std::vector<modal::Answer> answers;  // after the dialog's first answer, which picks old.txt
  std::string oldAfter;
  std::string otherAfter;  // other.txt; empty: not written
};

// Save as onto a file that exists asks first; No shows the dialog again at that name.
TEST_F(Edits, SaveAsAsksBeforeReplacingAFile) {
  const fs::path old = dir / "old.txt";
  const fs::path other = dir / "other.txt";
  const std::string kept = "the user's own text\r\n";
  QString startedAgain;
  SeenBox asked;
  const ReplaceCase cases[] = {
      {"Yes", {recordBox(asked, QMessageBox::Yes)}, "first\r\nsecond\r\n", ""},
      {"No, another name", {press(QMessageBox::No), [&](QDialog& d) {
         auto& files = dynamic_cast<QFileDialog&>(d);
         startedAgain = files.selectedFiles().value(0);
         files.selectFile(qpath(other));
         return int(QDialog::Accepted);
       }},
       kept, "first\r\nsecond\r\n"},
      {"No, then cancel", {press(QMessageBox::No), [](QDialog&) { return int(QDialog::Rejected); }},
       kept, ""},
  };
  openTyped("memo_doc", QString());
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(old, kept);
    fs::remove(other);
    modal::Script script;
    script.then(chooseFile(qpath(old)));
    for (const modal::Answer& a : c.answers) script.then(a);
    ASSERT_TRUE(choose(*parent, kFile, kSaveAs));
    EXPECT_EQ(script.remaining(), 0);
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_EQ(readFile(old), c.oldAfter);
    EXPECT_EQ(readFile(other), c.otherAfter);
  }
  EXPECT_EQ(asked.text, qpath(old) + " already exists. Replace it?");
  EXPECT_EQ(asked.icon, QMessageBox::Question);
  // The dialog shown again starts from the name just refused.
  EXPECT_EQ(startedAgain, qpath(old));

  // A new file is written without a question.
  modal::Script script;
  script.then(chooseFile(qpath(other)));
  ASSERT_TRUE(choose(*parent, kFile, kSaveAs));
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_EQ(readFile(other), "first\r\nsecond\r\n");
}

// A document of one line longer than several of the view's display blocks, in words of QL
// characters and a run of letters without a blank: the window shows every character of it once
// and in order, and Save as writes the lines it shows, which joined again are the line.
TEST_F(Edits, ALongLineIsShownAndSavedAsTheDocumentsText) {
  std::string body;
  while (body.size() < std::size_t(2 * kDisplayBlockCharacters)) body += "na\x80ve w\x84rds \x81t\x82\x83 ";
  body += std::string(std::size_t(kDisplayBlockCharacters), 'x');
  while (body.size() < std::size_t(4 * kDisplayBlockCharacters)) body += " \x85nd m\x86re";
  body += '\0';
  TFrmChild* child = open("long_doc", quillDocument("H", "F", body));
  const std::vector<std::string> read = ConvertQuillFile((dir / "long_doc").string()).Lines;
  ASSERT_EQ(read.size(), 1u);
  const QString line = fromUtf8(read[0]);

  const QTextDocument* view = child->MemMain->document();
  EXPECT_GT(view->blockCount(), 4);
  QString shown;
  for (QTextBlock block = view->begin(); block.isValid(); block = block.next()) {
    EXPECT_LE(block.length() - 1, kDisplayBlockCharacters);
    shown += block.text();
  }
  EXPECT_EQ(shown, line);

  modal::Script script;
  script.then(chooseFile(qpath(dir / "long.txt")));
  ASSERT_TRUE(choose(*parent, kFile, kSaveAs));
  EXPECT_EQ(script.unanswered(), 0);
  const QString saved = fromUtf8(readFile(dir / "long.txt"));
  ASSERT_TRUE(saved.endsWith(QStringLiteral("\r\n")));
  const QStringList savedLines = saved.chopped(2).split(QStringLiteral("\r\n"));
  EXPECT_EQ(savedLines, lines(child));
  EXPECT_GT(savedLines.size(), 100);
  EXPECT_EQ(savedLines.join(QString()), line);
}

}  // namespace
