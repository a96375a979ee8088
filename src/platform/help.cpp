#include "help.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>

#include <algorithm>

#include "modal.h"

namespace {

const QString kHelpMissing =
    QStringLiteral("Cannot find the help file %1. It belongs beside the program or in %2.");
constexpr int kHelpWidth = 600;
constexpr int kHelpHeight = 500;

// The one help window of the run, reused by every request; gone once CloseHelp has run.
QPointer<QTextBrowser> helpWindow;

// The data folder as the installation lays it out beside the program's folder
// (../share/plaintex), so that an installation under any prefix, or a package unpacked
// anywhere, finds its own help file.
QString dataFolderOf(const QString& programFolder) {
  return QDir::cleanPath(programFolder + QLatin1Char('/') + QStringLiteral(PLAINTEX_DATA_FROM_PROGRAM));
}

void sayMissing(const QString& helpFile) {
  const QString folder = dataFolderOf(QCoreApplication::applicationDirPath());
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                  kHelpMissing.arg(helpFile, QDir::toNativeSeparators(folder)), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  modal::exec(box);
}

QTextBrowser& theHelpWindow() {
  if (!helpWindow) {
    helpWindow = new QTextBrowser();
    // A help window left open must not keep the program running once the main window closed.
    helpWindow->setAttribute(Qt::WA_QuitOnClose, false);
    helpWindow->resize(kHelpWidth, kHelpHeight);
    QTextBrowser* window = helpWindow;
    QObject::connect(window, &QTextBrowser::sourceChanged, window,
                     [window] { window->setWindowTitle(window->documentTitle()); });
    // Esc closes it, as it closes a dialog.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window, window, &QWidget::close);
    escape->setContext(Qt::WindowShortcut);
  }
  return *helpWindow;
}

// Centred over the program's active window, or its screen, and wholly on that screen: a window
// manager left to place a new top-level window may put it partly off the screen.
void placeOnScreen(QWidget& window) {
  const QWidget* over = QApplication::activeWindow();
  if (over == &window) over = nullptr;
  QScreen* screen = over ? over->screen() : window.screen();
  if (!screen) return;
  const QRect available = screen->availableGeometry();
  // The frame is known once the window is shown; till then it is taken as large as the other
  // window's.
  QSize frameRoom = window.frameGeometry().size() - window.size();
  if (over && frameRoom.isNull()) frameRoom = over->frameGeometry().size() - over->size();
  window.resize(window.size().boundedTo(available.size() - frameRoom));
  QRect frame(QPoint(), window.size() + frameRoom);
  frame.moveCenter(over ? over->frameGeometry().center() : available.center());
  frame.moveLeft(std::clamp(frame.left(), available.left(), available.right() + 1 - frame.width()));
  frame.moveTop(std::clamp(frame.top(), available.top(), available.bottom() + 1 - frame.height()));
  window.move(frame.topLeft());
}

}  // namespace

QString FindHelpFile(const QString& helpFile, const QString& programFolder) {
  if (helpFile.isEmpty()) return {};
  // The folder fixed when the program was built comes last: it is only right for a program
  // that was installed where it was meant to be.
  for (const QString& folder : {programFolder, dataFolderOf(programFolder), QStringLiteral(PLAINTEX_DATA_DIR)}) {
    const QFileInfo candidate(QDir(folder), helpFile);
    if (candidate.isFile()) return candidate.absoluteFilePath();
  }
  return {};
}

void ShowHelpContents(const QString& helpFile) {
  const QString path = FindHelpFile(helpFile, QCoreApplication::applicationDirPath());
  if (path.isEmpty()) {
    sayMissing(helpFile);
    return;
  }
  QTextBrowser& window = theHelpWindow();
  const QUrl url = QUrl::fromLocalFile(path);
  // The file may have changed since the last request: read it again, then start at the top,
  // where its contents are.
  if (window.source() == url)
    window.reload();
  else
    window.setSource(url, QTextDocument::HtmlResource);
  window.verticalScrollBar()->setValue(0);
  window.horizontalScrollBar()->setValue(0);
  if (!window.isVisible()) placeOnScreen(window);
  window.show();
  window.raise();
  window.activateWindow();
}

void CloseHelp() { delete helpWindow; }
