#pragma once
// Driving the windows as a user does: menu commands by their captions, dialogs answered by a
// script, files in a temporary folder of the test's own.
#include <QAction>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QColorDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "utf8.h"
#include "child.h"
#include "dialogs.h"
#include "headers.h"
#include "modal.h"
#include "parent.h"
#include "qtfont.h"
#include "quill_fixture.h"

namespace testing_windows {

using quill_fixture::quillDocument;

// A document with the tables Quill writes after its text, which the formatted reading (the
// laid-out print, the exports) reads without a warning.
inline std::string quillDocumentWithTables(std::string header, std::string footer, std::string body) {
  quill_fixture::QuillBytes bytes;
  bytes.header = std::move(header);
  bytes.footer = std::move(footer);
  bytes.body = std::move(body);
  return quill_fixture::withTables(bytes);
}
using quill_fixture::readFile;
using quill_fixture::writeFile;

inline QAction* findItem(QMainWindow& window, const QString& menu, const QString& item) {
  for (QAction* top : window.menuBar()->actions()) {
    if (top->text() != menu || !top->menu()) continue;
    for (QAction* action : top->menu()->actions())
      if (action->text() == item) return action;
  }
  return nullptr;
}

// Runs a menu command; false when the bar shows no such item.
inline bool choose(QMainWindow& window, const QString& menu, const QString& item) {
  QAction* action = findItem(window, menu, item);
  if (!action) return false;
  action->trigger();
  return true;
}

inline QStringList menuTitles(QMainWindow& window) {
  QStringList titles;
  for (QAction* top : window.menuBar()->actions()) titles << top->text();
  return titles;
}

inline QStringList itemCaptions(QMainWindow& window, const QString& menu) {
  QStringList items;
  for (QAction* top : window.menuBar()->actions())
    if (top->text() == menu && top->menu())
      for (QAction* action : top->menu()->actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
  return items;
}

// A file dialog answer: the given name typed in and confirmed.
inline modal::Answer chooseFile(const QString& name) {
  return [name](QDialog& dialog) {
    auto& files = dynamic_cast<QFileDialog&>(dialog);
    files.selectFile(name);
    return int(QDialog::Accepted);
  };
}

// A file dialog answer that records the name the dialog started from and confirms it.
inline modal::Answer confirmFile(QString& startedWith) {
  return [&startedWith](QDialog& dialog) {
    auto& files = dynamic_cast<QFileDialog&>(dialog);
    startedWith = files.selectedFiles().value(0);
    return int(QDialog::Accepted);
  };
}

// A font dialog answer: the face, pixel height and style given, in the colour of that name.
inline modal::Answer chooseFont(const QString& family, int pixels, TFontStyles style,
                                const QString& colour = QString()) {
  return [=](QDialog& d) {
    auto& dialog = dynamic_cast<FontColourDialog&>(d);
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(style.Bold);
    font.setItalic(style.Italic);
    font.setUnderline(style.Underline);
    font.setStrikeOut(style.StrikeOut);
    dialog.fonts->setCurrentFont(font);
    if (!colour.isEmpty()) dialog.colours->setCurrentIndex(dialog.colours->findText(colour));
    return int(QDialog::Accepted);
  };
}

// A file dialog answer that records the name the dialog started from and cancels.
inline modal::Answer startingFile(QString& startedWith) {
  return [&startedWith](QDialog& dialog) {
    startedWith = dynamic_cast<QFileDialog&>(dialog).selectedFiles().value(0);
    return int(QDialog::Rejected);
  };
}

// The colour that `menu`'s Background item shows in its dialog, the dialog then cancelled.
inline QColor shownColour(QMainWindow& window, const QString& menu) {
  QColor shown;
  modal::Script script;
  script.then([&shown](QDialog& d) {
    shown = dynamic_cast<QColorDialog&>(d).currentColor();
    return int(QDialog::Rejected);
  });
  EXPECT_TRUE(choose(window, menu, QStringLiteral("&Background ...")));
  EXPECT_EQ(script.unanswered(), 0);
  return shown;
}

// The font that `menu`'s Font item shows in its dialog (face, pixel height, style and colour),
// the dialog then cancelled: Defaults for new windows, Options for the active window.
inline TFont shownFont(QMainWindow& window, const QString& menu) {
  TFont shown;
  modal::Script script;
  script.then([&shown](QDialog& d) {
    auto& dialog = dynamic_cast<FontColourDialog&>(d);
    shown = fromQFont(dialog.fonts->currentFont(), shown);
    shown.Color = dialog.colour();
    return int(QDialog::Rejected);
  });
  EXPECT_TRUE(choose(window, menu, QStringLiteral("&Font ...")));
  EXPECT_EQ(script.unanswered(), 0);
  return shown;
}

// Changes the choices of Defaults, Headers & Footers as `change` does and confirms them with OK.
inline void setHeaderDefaults(QMainWindow& w, const std::function<void(TFrmHeaders&)>& change) {
  modal::Script script;
  script.then([&change](QDialog& d) {
    auto& dialog = dynamic_cast<TFrmHeaders&>(d);
    change(dialog);
    dialog.BitBtn1->click();
    return d.result();
  });
  EXPECT_TRUE(choose(w, QStringLiteral("&Defaults"), QStringLiteral("&Headers && Footers ...")));
  EXPECT_EQ(script.unanswered(), 0);
}

// The header alignment Defaults, Headers & Footers shows, the dialog then cancelled.
inline int headerAlignmentShown(QMainWindow& w) {
  int shown = -2;
  modal::Script script;
  script.then([&shown](QDialog& d) {
    shown = dynamic_cast<TFrmHeaders&>(d).RgHeadAlign->ItemIndex();
    return int(QDialog::Rejected);
  });
  EXPECT_TRUE(choose(w, QStringLiteral("&Defaults"), QStringLiteral("&Headers && Footers ...")));
  EXPECT_EQ(script.unanswered(), 0);
  return shown;
}

// A print dialog answer: the job goes to the PDF file `file`.
inline modal::Answer printTo(const QString& file) {
  return [file](QDialog& dialog) {
    QPrinter* printer = dynamic_cast<QPrintDialog&>(dialog).printer();
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(file);
    return int(QDialog::Accepted);
  };
}

inline modal::Answer chooseColour(const QColor& colour) {
  return [colour](QDialog& d) {
    dynamic_cast<QColorDialog&>(d).setCurrentColor(colour);
    return int(QDialog::Accepted);
  };
}

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  Qt::TextFormat format = Qt::AutoText;
};

// A message box answer that records what the box showed and presses `button`.
inline modal::Answer recordBox(SeenBox& seen, QMessageBox::StandardButton button = QMessageBox::Ok) {
  return [&seen, button](QDialog& dialog) {
    auto& box = dynamic_cast<QMessageBox&>(dialog);
    seen = {box.windowTitle(), box.text(), box.icon(), box.textFormat()};
    EXPECT_NE(box.button(button), nullptr) << "the box has no such button";
    return int(button);
  };
}

// A message box answer that presses `button`.
inline modal::Answer press(QMessageBox::StandardButton button) {
  return [button](QDialog& dialog) {
    EXPECT_NE(dynamic_cast<QMessageBox&>(dialog).button(button), nullptr);
    return int(button);
  };
}

// Types `text` into `widget` key by key, as a keyboard of any script does: each key event carries
// its character (QTest::keyClicks takes only ASCII).
inline void typeText(QWidget* widget, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
  }
}

// Drags the files onto `target` and drops them there, as a file manager does.
inline void dropFiles(QWidget* target, const QStringList& files) {
  QMimeData data;
  QList<QUrl> urls;
  for (const QString& file : files) urls << QUrl::fromLocalFile(file);
  data.setUrls(urls);
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  EXPECT_TRUE(move.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  EXPECT_TRUE(drop.isAccepted());
  QApplication::processEvents();  // the files open once the drop has ended
}

// The captions of the document windows in the order they were opened.
inline QStringList openedCaptions(TFrmParent& parent) {
  QStringList captions;
  for (QMdiSubWindow* window : parent.ClientArea()->subWindowList(QMdiArea::CreationOrder))
    captions << window->windowTitle();
  return captions;
}

inline QString qpath(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

// A main window of the test's own, with a folder for its files and its own registry file.
class WindowTest : public ::testing::Test {
 protected:
  // The folder's name; a print test wants it short, so that a full file name fits a job title.
  virtual std::string folderName() const {
    return "plaintex-windows-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / folderName();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ::setenv("PLAINTEX_REGISTRY", (dir / "Plaintex.reg").c_str(), 1);
    parent = new TFrmParent();
    parent->ClientArea()->resize(800, 600);
  }

  void TearDown() override {
    delete parent;
    QApplication::processEvents();
    std::filesystem::remove_all(dir);
  }

  // Writes a Quill file into the test's folder and opens it through File, Open.
  TFrmChild* open(const std::string& name, const std::string& bytes) {
    writeFile(dir / name, bytes);
    return openExisting(dir / name);
  }

  TFrmChild* openExisting(const std::filesystem::path& path) {
    modal::Script script;
    script.then(chooseFile(qpath(path)));
    EXPECT_TRUE(choose(*parent, QStringLiteral("&File"), QStringLiteral("&Open ...")));
    EXPECT_EQ(script.unanswered(), 0);
    return FrmChild.data();
  }

  static QStringList lines(TFrmChild* child) {
    QStringList out;
    TMemoLines& l = child->MemMain->Lines();
    for (int i = 0; i < l.Count(); ++i) out << fromUtf8(l[i]);
    return out;
  }

  std::filesystem::path dir;
  TFrmParent* parent = nullptr;
};

}  // namespace testing_windows
