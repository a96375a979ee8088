// The About box as the Help menu's About command shows it: through the modal seam, with the
// script's answer acting as the user while the box is up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSet>
#include <chrono>
#include <functional>
#include <thread>

#include "about.h"
#include "application.h"
#include "modal.h"
#include "pictures.h"

namespace {

// The two ways a user can dismiss the box. They reach the dialog differently, Escape as a key
// press and CloseBox through close(), so a test of what closing does runs both.
enum class Closing { CloseBox, Escape };

// Sends the four events a real double-click makes, press, release, double-click, release, at the
// widget's centre. sendEvent delivers them directly and at once, with no search for what lies
// under the mouse, so the given widget gets them even if another covers it.
void doubleClick(QWidget* widget) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  const QPointF global = widget->mapToGlobal(at);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                            QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
    // The buttons held after a release no longer include the left one, so both releases carry
    // NoButton.
    const bool down = type != QEvent::MouseButtonRelease;
    QMouseEvent event(type, at, global, Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
  }
}

// One tick of the blink timer, without waiting 600 ms for it.
void tick(QTimer* timer) { QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection); }

// Shows the box as the About command does; while it is up, `user` acts, then the box is closed
// the given way.
void showAbout(TFrmAbout& about, const std::function<void()>& user,
               Closing closing = Closing::CloseBox) {
  // The script is filled before ShowModal runs, because its answer does the user's part during
  // that call.
  modal::Script script;
  script.then([&](QDialog& dialog) {
    // Shown here so that `user` and the closing meet a visible window: QDialog turns close() into
    // a rejection only while it is visible.
    dialog.show();
    // A failed ASSERT inside `user` returns from that lambda alone, so the box is still closed
    // below.
    user();
    if (closing == Closing::Escape) {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(&dialog, &escape);
    } else {
      dialog.close();
    }
    return dialog.result();
  });
  about.ShowModal();
  EXPECT_EQ(script.unanswered(), 0);
  EXPECT_FALSE(about.isVisible()) << "the box is closed again";
}

// The widget the user sees at the small picture's place.
QWidget* iconShown(TFrmAbout& about) { return about.Panel1->childAt(QPoint(20, 20)); }

// One box is shown twice with the title changed in between, so a caption composed only in the
// constructor would fail the second check.
TEST(About, CaptionIsAboutAndTheTitleOnEveryShowing) {
  TFrmAbout about;
  showAbout(about, [&] { EXPECT_EQ(about.windowTitle(), QStringLiteral("About Plaintex 2")); });

  Application->SetTitle(QStringLiteral("Renamed"));
  showAbout(about, [&] { EXPECT_EQ(about.windowTitle(), QStringLiteral("About Renamed")); });
  // Application is shared by the whole test program; without this, the later check for "About
  // Plaintex 2" would depend on the order of the tests.
  Application->SetTitle(QStringLiteral("Plaintex 2"));
}

TEST(About, BoxHasItsFixedPlaceSizeAndPanel) {
  TFrmAbout about;
  showAbout(about, [&] {
    EXPECT_EQ(about.pos(), QPoint(211, 446));
    EXPECT_EQ(about.size(), QSize(470, 141));
    EXPECT_EQ(about.minimumSize(), about.maximumSize()) << "the border is fixed";
    EXPECT_FALSE(about.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(about.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(about.ImgQL->geometry(), QRect(0, 0, 470, 100));
    // The picture fills rows 0 to 99 and the panel rows 101 to 140, the last of the 141; row 100
    // stays free between them.
    EXPECT_EQ(about.Panel1->geometry(), QRect(0, 101, 470, 40));
    // Both icons have the same rectangle, so hiding Image3 uncovers Image4 in place. It spans 4 to
    // 35 each way, which is why iconShown can look at point 20, 20.
    EXPECT_EQ(about.Image3->geometry(), QRect(4, 4, 32, 32));
    EXPECT_EQ(about.Image4->geometry(), QRect(4, 4, 32, 32));
    EXPECT_TRUE(about.Panel1->Caption().startsWith(QStringLiteral("         Plaintex 2")));
    EXPECT_FALSE(about.Panel1->Caption().startsWith(QStringLiteral("          ")));
    // The version, as --version shows it, in the credit line.
    EXPECT_TRUE(about.Panel1->Caption().startsWith(QStringLiteral("         Plaintex 2 " PLAINTEX_VERSION " ")));
    EXPECT_EQ(about.Panel1->font().pixelSize(), 13);
    EXPECT_EQ(about.Panel1->palette().color(QPalette::WindowText), QColor(Qt::blue));
  });
}

TEST(About, PicturesAreSixteenColourOnesOfTheirSizes) {
  struct Row {
    const char* name;
    QPixmap picture;
    QSize size;
  };
  for (const Row& row : {Row{"About", AboutPicture(), {470, 100}},
                         Row{"Main icon", MainIcon(), {32, 32}},
                         Row{"Blink icon", BlinkIcon(), {32, 32}}}) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.picture.isNull());
    EXPECT_EQ(row.picture.size(), row.size);
    // A fixed format gives every pixel as a QRgb with its alpha. Fully transparent pixels are left
    // out of the count, and one colour at two opacities counts as two.
    const QImage image = row.picture.toImage().convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qAlpha(image.pixel(x, y)) != 0) colours.insert(image.pixel(x, y));
    EXPECT_LE(colours.size(), 16);
  }
  EXPECT_NE(MainIcon().toImage(), BlinkIcon().toImage()) << "the blink must be seen";
}

// The rule runs one way: wherever the main icon has even a faint pixel the blink icon must be
// fully opaque, but it may also draw where the main icon is clear.
TEST(About, BlinkIconCoversTheMainIconWhereverItIsDrawn) {
  const QImage icon = MainIcon().toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage blink = BlinkIcon().toImage().convertToFormat(QImage::Format_ARGB32);
  // The loops take their bounds from `icon` and read both images, so unequal sizes must end the
  // test first.
  ASSERT_EQ(icon.size(), blink.size());
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x) {
      if (qAlpha(icon.pixel(x, y)) != 0) {
        ASSERT_EQ(qAlpha(blink.pixel(x, y)), 255) << "at " << x << ", " << y;
      }
    }
}

// Follows the blink by what childAt finds on top: the double-click only starts the timer, the
// first tick hides Image3 and the second shows it again.
TEST(About, DoubleClickStartsTheBlinkAndTicksAlternateTheIcons) {
  TFrmAbout about;
  showAbout(about, [&] {
    EXPECT_FALSE(about.Timer1->isActive());
    EXPECT_EQ(iconShown(about), about.Image3) << "Image3 lies on top of Image4";

    doubleClick(about.Image3);
    EXPECT_TRUE(about.Timer1->isActive());
    EXPECT_EQ(about.Timer1->interval(), 600);
    EXPECT_EQ(iconShown(about), about.Image3) << "the first change comes with the first tick";

    tick(about.Timer1);
    EXPECT_TRUE(about.Image3->isHidden());
    EXPECT_EQ(iconShown(about), about.Image4);
    tick(about.Timer1);
    EXPECT_FALSE(about.Image3->isHidden());
    EXPECT_EQ(iconShown(about), about.Image3);
  });
}

// A restart would set the remaining time back to about 600 ms, above the at most 590 noted before
// the second double-click.
TEST(About, SecondDoubleClickLeavesTheRunningBlinkAlone) {
  TFrmAbout about;
  showAbout(about, [&] {
    doubleClick(about.Image3);
    // An inactive QTimer reports -1 as its remaining time, which would end the wait below at once
    // with nothing measured.
    ASSERT_TRUE(about.Timer1->isActive());
    // Let some of the 600 ms pass, so that a restart would show as time added back.
    while (about.Timer1->remainingTime() > 590)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int before = about.Timer1->remainingTime();

    doubleClick(about.Image3);
    EXPECT_TRUE(about.Timer1->isActive());
    EXPECT_LE(about.Timer1->remainingTime(), before);
  });
}

// Closes the box in the middle of a blink, with Image3 hidden, then shows the same object again,
// so that anything left over from the first showing would be seen.
TEST(About, ClosingStopsTheBlinkAndTheNextShowingStartsAfresh) {
  for (Closing closing : {Closing::CloseBox, Closing::Escape}) {
    SCOPED_TRACE(closing == Closing::Escape ? "Esc" : "close box");
    TFrmAbout about;
    showAbout(
        about,
        [&] {
          doubleClick(about.Image3);
          tick(about.Timer1);
          ASSERT_TRUE(about.Image3->isHidden());
        },
        closing);
    // Checked before the next showing, so that it is the closing that must have stopped the timer.
    EXPECT_FALSE(about.Timer1->isActive());

    showAbout(about, [&] {
      EXPECT_FALSE(about.Image3->isHidden());
      EXPECT_EQ(iconShown(about), about.Image3);
      EXPECT_FALSE(about.Timer1->isActive()) << "no blink until the next double-click";
      EXPECT_EQ(about.windowTitle(), QStringLiteral("About Plaintex 2"));
    });
  }
}

TEST(About, GlobalRefersToTheBoxWhileItLives) {
  {
    TFrmAbout about;
    EXPECT_EQ(FrmAbout, &about);
    EXPECT_FALSE(about.isVisible()) << "made hidden";
  }
  // Checked after the inner scope has destroyed the box: the global must be cleared then, or it
  // would point to a dead object.
  EXPECT_EQ(FrmAbout, nullptr);
}

}  // namespace
