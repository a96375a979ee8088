// The help viewer: the help file found beside the program, opened at its contents in one
// reused window of ours, a missing file reported, and no help window keeping the program alive.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWidget>

#include "help.h"
#include "modal.h"

namespace {

// Looks at the windows from outside, so the tests need no access to the viewer's own state. A
// browser that is closed but kept in memory is hidden and is left out, which lets an empty list
// mean that no help is on show.
QList<QTextBrowser*> helpWindows() {
  QList<QTextBrowser*> found;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* browser = qobject_cast<QTextBrowser*>(widget); browser && browser->isVisible())
      found << browser;
  return found;
}

// A file that can't be opened gives an empty string, just as an empty file does, so the caller has
// to check for that before it uses the text.
QString readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// A help file of the test's own beside the test program, named after the test so that tests
// running side by side never share one.
class Help : public ::testing::Test {
 protected:
  // Only works out the name and path and writes nothing, so a test that needs a help file must
  // write one first. The process id keeps two runs of the same test apart, as in
  // EscClosesTheHelpWindow_4711.hlp for process 4711.
  void SetUp() override {
    name_ = QStringLiteral("%1_%2.hlp")
                .arg(QString::fromLatin1(
                    ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .arg(QCoreApplication::applicationPid());
    path_ = QDir(QCoreApplication::applicationDirPath()).filePath(name_);
  }
  void TearDown() override {
    // The tests count the visible help windows, so one left open here would be counted in the next
    // test of the same process.
    CloseHelp();
    QFile::remove(path_);
  }

  // A failed ASSERT_TRUE leaves this method but not the test that called it. The file is closed as
  // it goes out of scope, so the whole text is on disk before the viewer is asked to read it.
  void writeHelp(const QString& html) {
    QFile file(path_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(html.toUtf8());
  }

  // A contents page at the top, then enough text to scroll.
  void writeLongHelp(const QString& title) {
    QString html = QStringLiteral("<html><head><title>%1</title></head><body>"
                                  "<h1><a name=\"contents\"></a>Contents of %1</h1>")
                       .arg(title);
    for (int i = 0; i < 300; ++i) html += QStringLiteral("<p>Paragraph %1</p>").arg(i);
    writeHelp(html + QStringLiteral("<h2><a name=\"end\"></a>The end</h2></body></html>"));
  }

  QString name_;
  QString path_;
};

TEST_F(Help, OpensTheFileBesideTheProgramAtItsContents) {
  writeLongHelp(QStringLiteral("Test help"));
  // Passes the bare name, so the viewer has to find the folder itself; the source checked below
  // shows which file it chose.
  ShowHelpContents(name_);

  const QList<QTextBrowser*> windows = helpWindows();
  ASSERT_EQ(windows.size(), 1);
  QTextBrowser* window = windows.front();
  EXPECT_EQ(window->source(), QUrl::fromLocalFile(path_));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Test help"));
  EXPECT_TRUE(window->toPlainText().startsWith(QStringLiteral("Contents of Test help")))
      << "read as HTML, not shown as its markup";
  EXPECT_EQ(window->verticalScrollBar()->value(), 0);
}

TEST_F(Help, EscClosesTheHelpWindow) {
  writeLongHelp(QStringLiteral("Test help"));
  ShowHelpContents(name_);
  QTextBrowser* window = helpWindows().value(0);
  ASSERT_NE(window, nullptr);
  // Key shortcuts are matched in the active window, so the key must not be sent before the window
  // system has activated this one.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(helpWindows().isEmpty());
}

// The pointer taken at the first request is used again after the window is closed, so closing must
// hide the window and not delete it.
TEST_F(Help, RepeatedRequestsReuseTheWindowAndReturnToTheContents) {
  writeLongHelp(QStringLiteral("First"));
  ShowHelpContents(name_);
  QTextBrowser* window = helpWindows().value(0);
  ASSERT_NE(window, nullptr);
  // Moves away from the top first. Without this, the scroll position of 0 checked at the end would
  // prove nothing, since a new window starts there too.
  window->scrollToAnchor(QStringLiteral("end"));
  ASSERT_GT(window->verticalScrollBar()->value(), 0);
  window->close();

  writeLongHelp(QStringLiteral("Second"));
  ShowHelpContents(name_);
  // Compares the pointers before the window is used again: the list must hold this one window, not
  // a second one beside it.
  ASSERT_EQ(helpWindows(), QList<QTextBrowser*>{window});
  EXPECT_EQ(window->verticalScrollBar()->value(), 0);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Second")) << "the file is read again";
}

struct PlaceCase {
  const char* name;
  QRect mainWindow;
};

// The help window opens centred over the main window and wholly on the screen, also when the main
// window stands at the screen's edge or partly past it.
TEST_F(Help, OpensCentredOverTheMainWindowAndWhollyOnTheScreen) {
  writeLongHelp(QStringLiteral("Test help"));
  QWidget main;
  const QRect screen = main.screen()->availableGeometry();
  const PlaceCase cases[] = {
      {"in the middle", QRect(screen.center() - QPoint(250, 150), QSize(500, 300))},
      {"at the bottom right, partly off the screen", QRect(screen.bottomRight() - QPoint(200, 100), QSize(500, 300))},
      {"at the top left", QRect(screen.topLeft(), QSize(300, 200))},
  };
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    main.setGeometry(c.mainWindow);
    main.show();
    QApplication::setActiveWindow(&main);
    ShowHelpContents(name_);
    QTextBrowser* window = helpWindows().value(0);
    ASSERT_NE(window, nullptr);
    const QRect frame = window->frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    if (screen.contains(main.frameGeometry())) {
      EXPECT_LE((frame.center() - main.frameGeometry().center()).manhattanLength(), 2);
    }
    CloseHelp();
  }
}

TEST_F(Help, SaysSoWhenTheFileIsMissing) {
  QString text;
  Qt::TextFormat format = Qt::AutoText;
  modal::Script script;
  // The answer has to be ready before the help is asked for, because the message box is expected
  // while that call is still running. The cast to a reference throws if the dialog is of another
  // kind.
  script.then([&](QDialog& dialog) {
    auto& box = dynamic_cast<QMessageBox&>(dialog);
    text = box.text();
    format = box.textFormat();
    return int(QMessageBox::Ok);
  });
  ShowHelpContents(name_);  // never written

  EXPECT_EQ(script.remaining(), 0);
  EXPECT_TRUE(text.contains(name_)) << text.toStdString();
  // The variable starts as AutoText, so PlainText can only have come from the box. As plain text,
  // a file name with markup characters in it is shown as it is.
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_TRUE(helpWindows().isEmpty());
}

// An installation under any prefix: bin/ holds the program, share/plaintex/ the help file. The
// program's own folder comes first, where a build keeps both side by side.
TEST(HelpFile, IsFoundBesideTheProgramThenInTheDataFolderBesideItsFolder) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString bin = root.filePath(QStringLiteral("bin"));
  const QString data = root.filePath(QStringLiteral("share/plaintex"));
  ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(data));
  const QString name = QStringLiteral("Prefix_%1.hlp").arg(QCoreApplication::applicationPid());
  EXPECT_EQ(FindHelpFile(name, bin), QString());
  // The temporary QFile creates an empty file and closes it at the end of the statement, so being
  // there is enough for the search; the contents don't matter.
  QFile(QDir(data).filePath(name)).open(QIODevice::WriteOnly);
  EXPECT_EQ(FindHelpFile(name, bin), QDir(data).filePath(name));
  QFile(QDir(bin).filePath(name)).open(QIODevice::WriteOnly);
  EXPECT_EQ(FindHelpFile(name, bin), QDir(bin).filePath(name));
  // An empty name joined to a folder gives the folder itself, which exists, so a plain test for
  // existence would wrongly return it.
  EXPECT_EQ(FindHelpFile(QString(), bin), QString());
}

TEST_F(Help, HelpWindowNeverKeepsTheProgramRunning) {
  writeLongHelp(QStringLiteral("Help"));
  QWidget mainWindow;
  bool lastWindowClosed = false;
  QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [&] { lastWindowClosed = true; });

  // Qt decides about the last window only inside the run loop, so close the main window there.
  QTimer::singleShot(0, [&] {
    mainWindow.show();
    ShowHelpContents(name_);
    ASSERT_EQ(helpWindows().size(), 1);
    // The help window is still open at this point. The signal comes only if Qt leaves that window
    // out when it looks for remaining ones.
    mainWindow.close();
    // Ends the run loop whether or not the signal came, so a help window that counts makes the
    // check below fail instead of leaving the test waiting.
    QTimer::singleShot(0, [] { QCoreApplication::exit(); });
  });
  QApplication::exec();

  EXPECT_TRUE(lastWindowClosed) << "the open help window counted as a window of the program";
  CloseHelp();
  EXPECT_TRUE(helpWindows().isEmpty());
}

TEST_F(Help, ShippedHelpOpensAtItsContentsAndCoversEveryCommand) {
  const QString shipped = readAll(QStringLiteral(PLAINTEX_BUILT_HELP));
  ASSERT_FALSE(shipped.isEmpty()) << "the build puts the help file beside the programs";
  // Copies the built file to the fixture's own name, so it is opened in the same way as the other
  // tests' files and TearDown removes the copy, not the original.
  writeHelp(shipped);
  ShowHelpContents(name_);
  QTextBrowser* window = helpWindows().value(0);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->toPlainText().startsWith(QStringLiteral("Plaintex 2 Help: Contents")));

  // The words are looked up in the text as shown, where character references are already resolved:
  // "Headers & Footers ..." matches even if the file writes the ampersand as a reference.
  const QString text = window->toPlainText();
  for (const char* words :
       {"Open ...", "Save as ...", "Close", "Print ...", "Print setup ...", "Exit", "Font ...",
        "Background ...", "Tile", "Cascade", "Arrange All", "Headers & Footers ...", "Contents",
        "About", "Ctrl+O", "Ctrl+S", "Ctrl+F4", "Ctrl+P", "Ctrl+T", "Alt+F4", "Ctrl+F",
        "Ctrl+B", "F1", "Ctrl+F1", "Double-click", "CR LF", ".txt"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(words))) << words;

  // Every link of the file leads to a place in it.
  const QRegularExpression anchor(QStringLiteral("name=\"([^\"]+)\""));
  // Works on the file's source, since the shown text no longer has its anchors. Links that don't
  // start with # are not matched; href="#open" needs a name="open" somewhere in the file.
  const QRegularExpression link(QStringLiteral("href=\"#([^\"]+)\""));
  QSet<QString> anchors;
  for (const auto& m : anchor.globalMatch(shipped)) anchors << m.captured(1);
  for (const auto& m : link.globalMatch(shipped))
    EXPECT_TRUE(anchors.contains(m.captured(1))) << m.captured(1).toStdString();
}

}  // namespace
