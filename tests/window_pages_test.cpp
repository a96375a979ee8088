// The document window's page view as a user meets it: View, As laid out shows the document's
// laid-out pages as the laid-out print paints them, a line above them names the page shown, the
// keys and the zoom move about them, and what is selected on them copies as the document's text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintPreviewWidget>
#include <QLineEdit>
#include <QTest>
#include <set>

#include "laid_out_pages.h"
#include "page_painting.h"
#include "page_view.h"
#include "quill_reader.h"
#include "printer.h"
#include "view_pages.h"
#include "window_helpers.h"

using namespace testing_windows;
namespace fs = std::filesystem;

namespace {

const QString kView = QStringLiteral("&View");
const QString kAsText = QStringLiteral("As &text");
const QString kAsLaidOut = QStringLiteral("As &laid out");
const QString kFindItem = QStringLiteral("&Find ...");
const QString kFindNextItem = QStringLiteral("Find &next");

// A body of `count` short lines, "Line00001" onwards, `perParagraph` to a paragraph (the others
// after a line break inside it), so that a long document needs no more paragraphs than its
// tables hold.
std::string numberedLines(int count, int perParagraph = 1) {
  std::string body;
  for (int i = 1; i <= count; ++i)
    body += QStringLiteral("Line%1").arg(i, 5, 10, QLatin1Char('0')).toStdString() +
            (i % perParagraph == 0 || i == count ? '\0' : '\n');
  return body;
}

// The same document's pages as the view lays them out, to find where its words are.
std::unique_ptr<ViewPages> pagesOf(const fs::path& file) {
  QuillDocumentResult read = ReadQuillDocument(file.string());
  EXPECT_EQ(read.ErrorMessage, "");
  auto pages = std::make_unique<ViewPages>(std::move(read.Document), Paper::A4);
  pages->layOutAll();
  return pages;
}

class PageViewTest : public WindowTest {
 protected:
  void SetUp() override {
    Printer().Device().setPageSize(QPageSize(QPageSize::A4));
    WindowTest::SetUp();
  }

  fs::path corpusFile(const std::string& name) {
    const fs::path file = fs::path(PLAINTEX_CORPUS) / name;
    if (!fs::exists(file)) return {};
    fs::copy_file(file, dir / name);
    return dir / name;
  }

  // The document opened in a window of a known size, shown as laid out.
  PageView* showLaidOut(const fs::path& file, QSize size = QSize(700, 600)) {
    child = openExisting(file);
    child->SubWindow()->resize(size);
    EXPECT_TRUE(choose(*parent, kView, kAsLaidOut));
    return child->PageView1;
  }

  static void finishLayout(PageView* view) {
    for (int i = 0; i < 100000 && !view->LayoutComplete(); ++i) QApplication::processEvents();
    ASSERT_TRUE(view->LayoutComplete());
  }

  static void key(PageView* view, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(view->Canvas()->parentWidget(), Qt::Key(key), modifiers);
  }

  // Where a word of the view's page is on its canvas.
  static QPoint wordPoint(PageView* view, ViewPages& pages, WordPlace place) {
    const QRect page = view->PageRect(place.page);
    const double scale = page.width() / pages.frame().paperWidth();
    const PlacedLine& line = pages.page(place.page).lines.at(std::size_t(place.line));
    const PlacedWord word = pages.words(place.page, place.line).at(std::size_t(place.word));
    return QPoint(page.left() + int((word.left + word.right) / 2 * scale),
                  page.top() + int((pages.frame().rowY(line.row) + pages.frame().lineHeight() / 2) * scale));
  }

  // The page and line of the first line on page `page` whose text begins with `start`.
  static WordPlace lineStarting(ViewPages& pages, int page, const QString& start) {
    for (int l = 0; l < int(pages.page(page).lines.size()); ++l) {
      const std::vector<PlacedWord> words = pages.words(page, l);
      QStringList texts;
      for (const PlacedWord& w : words) texts << w.text;
      if (texts.join(QLatin1Char(' ')).startsWith(start)) return {page, l, 0};
    }
    ADD_FAILURE() << "no line starts with " << start.toStdString();
    return {};
  }

  TFrmChild* child = nullptr;
};

TEST_F(PageViewTest, LibC68ShowsItsTwentyFivePagesAndTheKeysGoThroughThem) {
  const fs::path file = corpusFile("libC68.doc");
  if (file.empty()) GTEST_SKIP() << "no corpus at " << PLAINTEX_CORPUS;
  PageView* view = showLaidOut(file);
  EXPECT_TRUE(child->Aslaidout1->isChecked());
  EXPECT_EQ(view->PageText(), QStringLiteral("Page 1 of ...")) << "the first page shown before the rest is laid out";
  EXPECT_GE(view->PageCount(), 1);
  finishLayout(view);
  EXPECT_EQ(view->PageCount(), 25);
  struct Step {
    int key;
    Qt::KeyboardModifiers modifiers;
    QString shown;
  };
  const Step steps[] = {
      {Qt::Key_PageDown, Qt::NoModifier, "Page 2 of 25"}, {Qt::Key_PageDown, Qt::NoModifier, "Page 3 of 25"},
      {Qt::Key_End, Qt::NoModifier, "Page 25 of 25"},     {Qt::Key_PageUp, Qt::NoModifier, "Page 24 of 25"},
      {Qt::Key_Home, Qt::NoModifier, "Page 1 of 25"},
  };
  for (const Step& step : steps) {
    key(view, step.key, step.modifiers);
    EXPECT_EQ(view->PageText(), step.shown);
  }

  // The zoom: the page's width, the whole page in sight, 100 %, and steps in and out.
  const QRect canvas = view->Canvas()->rect();
  EXPECT_NEAR(view->PageRect(0).width(), canvas.width() - 24, 1) << "the page's width at first";
  EXPECT_TRUE(choose(*parent, kView, QStringLiteral("Whole pa&ge")));
  EXPECT_LE(view->PageRect(0).height(), canvas.height());
  EXPECT_TRUE(choose(*parent, kView, QStringLiteral("&100 %")));
  EXPECT_DOUBLE_EQ(view->ZoomFactor(), 1);
  EXPECT_NEAR(view->PageRect(0).width(), 210 / 25.4 * view->Canvas()->logicalDpiX(), 1);
  EXPECT_TRUE(choose(*parent, kView, QStringLiteral("Zoom &in")));
  EXPECT_DOUBLE_EQ(view->ZoomFactor(), 1.25);
  QWheelEvent wheel(QPointF(10, 10), view->Canvas()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->Canvas(), &wheel);
  EXPECT_DOUBLE_EQ(view->ZoomFactor(), 1) << "Ctrl+wheel zooms out";
  EXPECT_TRUE(choose(*parent, kView, QStringLiteral("Zoom &out")));
  EXPECT_DOUBLE_EQ(view->ZoomFactor(), 0.8);
}

int differingPixels(const QImage& a, const QImage& b, const QRect& within) {
  int differing = 0;
  for (int y = within.top(); y <= within.bottom(); ++y)
    for (int x = within.left(); x <= within.right(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
  return differing;
}

// The print preview's first page drawn at the page view's size of it, as the preview draws it.
QImage previewFirstPage(TFrmParent& parent, QSize size) {
  QImage image;
  modal::Script script;
  script.then([&](QDialog& dialog) {
    auto* preview = dialog.findChild<QPrintPreviewWidget*>();
    preview->updatePreview();
    auto* graphics = preview->findChild<QGraphicsView*>();
    QPrinter& printer = Printer().Device();
    const QRectF paper = printer.pageLayout().fullRectPixels(printer.resolution());
    // The pages are the items as large as the paper; the first is the topmost.
    const QGraphicsItem* first = nullptr;
    for (const QGraphicsItem* item : graphics->scene()->items())
      if (item->boundingRect().width() >= paper.width() && (!first || item->pos().y() < first->pos().y()))
        first = item;
    image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    graphics->scene()->render(&painter, QRectF(QPointF(0, 0), size), paper.translated(first->pos()),
                              Qt::IgnoreAspectRatio);
    return int(QDialog::Rejected);
  });
  EXPECT_TRUE(choose(parent, QStringLiteral("&File"), QStringLiteral("Print preview as laid o&ut...")));
  EXPECT_EQ(script.unanswered(), 0);
  return image;
}

TEST_F(PageViewTest, TheFirstPageIsThePrintPreviewsFirstPage) {
  const fs::path file = corpusFile("libC68.doc");
  if (file.empty()) GTEST_SKIP() << "no corpus at " << PLAINTEX_CORPUS;
  PageView* view = showLaidOut(file);
  for (const QString& zoom : {QStringLiteral("&100 %"), QStringLiteral("Page &width")}) {
    SCOPED_TRACE(zoom.toStdString());
    EXPECT_TRUE(choose(*parent, kView, zoom));
    key(view, Qt::Key_Home);
    const QRect page = view->PageRect(0);
    const QImage shown = view->Canvas()->grab(page).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage preview = previewFirstPage(*parent, page.size());
    ASSERT_EQ(shown.size(), preview.size());
    EXPECT_EQ(differingPixels(shown, preview, shown.rect()), 0) << "of " << shown.width() * shown.height() << " pixels";
  }
}

}  // namespace

namespace {

// An answer to the Find box: `text` typed in, OK.
modal::Answer typeIn(const QString& text) {
  return [text](QDialog& d) {
    d.findChild<QLineEdit*>()->setText(text);
    return int(QDialog::Accepted);
  };
}

// Drags the mouse across the canvas from one point to another with the left button.
void drag(QWidget* canvas, QPoint from, QPoint to) {
  QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, from);
  QMouseEvent move(QEvent::MouseMove, QPointF(to), canvas->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(canvas, &move);
  QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, to);
}

TEST_F(PageViewTest, ASelectionCopiesAsTheDocumentsText) {
  const fs::path file = corpusFile("libC68.doc");
  if (file.empty()) GTEST_SKIP() << "no corpus at " << PLAINTEX_CORPUS;
  PageView* view = showLaidOut(file);
  std::unique_ptr<ViewPages> pages = pagesOf(file);
  const WordPlace use = lineStarting(*pages, 0, "Use of the libc68");
  WordPlace library = lineStarting(*pages, 0, "routines in the libc68 library.");
  library.word = 4;
  struct Case {
    const char* caption;
    WordPlace from, to;
    QString text;
  };
  const Case cases[] = {
      {"a justified paragraph: single blanks, its line end",
       use,
       library,
       "Use of the libc68 library provides extensions are specific to the implementation of C68 on the QDOS or SMS "
       "operating systems. It will help you to exploit QDOS or SMS facilities to the full, but will mean that the "
       "programs you write will not be easy to transfer to other operating systems. You should bear this fact in "
       "mind when you decide to use the routines in the libc68 library.\n"},
      {"backwards, from the middle of a line to the middle of the next",
       {use.page, use.line + 1, 3},
       {use.page, use.line, 5},
       "provides extensions are specific to the implementation of C68\n"},
      {"from the header, which it takes, to the body",
       {0, 0, 0},
       lineStarting(*pages, 0, "INTRODUCTION"),
       "C68 COMPILATION SYSTEM C68 specific library routines\nINTRODUCTION\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    QApplication::clipboard()->clear();
    drag(view->Canvas(), wordPoint(view, *pages, c.from), wordPoint(view, *pages, c.to));
    key(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), c.text);
  }

  // Ctrl+A takes the body of every page, the headers and footers left out: the document's text,
  // each stretch of blanks and tabs one blank, the soft hyphens out.
  key(view, Qt::Key_A, Qt::ControlModifier);
  key(view, Qt::Key_C, Qt::ControlModifier);
  QStringList expected;
  QuillReader reader(file.string());
  reader.readBody([&](std::string_view line) {
    expected << QString::fromUtf8(line.data(), qsizetype(line.size())).remove(QChar(0xAD)).simplified();
  });
  QStringList copied = QApplication::clipboard()->text().split(QLatin1Char('\n'));
  ASSERT_EQ(copied.takeLast(), QString()) << "the last line ended too";
  ASSERT_EQ(copied.size(), expected.size());
  for (qsizetype i = 0; i < copied.size(); ++i) ASSERT_EQ(copied[i], expected[i]) << "line " << i;
}


// The page painted as the laid-out print paints it, at the size `size`, with its line `index`
// as `line`: the neighbouring lines' scripts may reach into a line's box, so a line is compared
// among them.
QImage paintedWith(ViewPages& pages, std::size_t index, const PlacedLine& line, QSize size) {
  LaidOutPage page = pages.page(0);
  page.lines.at(index) = line;
  return PageImage(page, pages.frame(), pages.fonts(), size);
}

TEST_F(PageViewTest, TypefacesBoldWordsArePaintedInTheBoldFace) {
  const fs::path file = corpusFile("typefaces.doc");
  if (file.empty()) GTEST_SKIP() << "no corpus at " << PLAINTEX_CORPUS;
  PageView* view = showLaidOut(file);
  std::unique_ptr<ViewPages> pages = pagesOf(file);
  const QRect page = view->PageRect(0);
  const QImage shown = view->Canvas()->grab(page).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const double scale = page.width() / pages->frame().paperWidth();
  int bold = 0;
  const std::vector<PlacedLine> lines = pages->page(0).lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const PlacedLine& line = lines[i];
    PlacedLine regular = line;
    for (PlacedRun& run : regular.runs) run.style &= ~kBold;
    const QImage asLaidOut = paintedWith(*pages, i, line, page.size());
    const QImage withoutBold = paintedWith(*pages, i, regular, page.size());
    for (const PlacedRun& run : line.runs) {
      if (!(run.style & kBold) || QString::fromUtf8(run.text.data(), static_cast<qsizetype>(run.text.size())).trimmed().isEmpty()) continue;
      ++bold;
      SCOPED_TRACE(run.text);
      // The run's box, a pixel in from each side, where no neighbour draws.
      const double top = pages->frame().rowY(line.row);
      const QRect box = QRectF(run.x * scale, top * scale, run.width * scale, pages->frame().lineHeight() * scale)
                            .toAlignedRect()
                            .adjusted(1, 1, -1, -1);
      EXPECT_EQ(differingPixels(shown, asLaidOut, box), 0) << "painted as the laid-out print paints it";
      EXPECT_GT(differingPixels(shown, withoutBold, box), box.width() * box.height() / 20) << "not the regular face";
    }
  }
  EXPECT_GE(bold, 4) << "the bold words of the document";
}

TEST_F(PageViewTest, AThousandPagesScrollPaintingEachPageInSightOnce) {
  const std::string body = numberedLines(55000, 50);
  writeFile(dir / "long_doc", quillDocumentWithTables("Head", "Foot", body));
  PageView* view = showLaidOut(dir / "long_doc");
  finishLayout(view);
  const int count = view->PageCount();
  ASSERT_GE(count, 1000);
  EXPECT_TRUE(choose(*parent, kView, QStringLiteral("Whole pa&ge")));
  key(view, Qt::Key_Home);
  int painted = 0, frames = 0;
  for (int step = 0; step < count + 2; ++step) {
    view->Canvas()->repaint();
    ++frames;
    const std::vector<int>& pagesPainted = view->PagesPaintedInLastFrame();
    const std::set<int> once(pagesPainted.begin(), pagesPainted.end());
    ASSERT_EQ(once.size(), pagesPainted.size()) << "a page painted twice in one frame";
    for (int index : pagesPainted) {
      const QRect rect = view->PageRect(index);
      EXPECT_TRUE(rect.intersects(view->Canvas()->rect())) << "page " << index << " painted out of sight";
    }
    painted += int(pagesPainted.size());
    key(view, Qt::Key_PageDown);
  }
  EXPECT_EQ(view->PageText(), QStringLiteral("Page %1 of %1").arg(count));
  EXPECT_LE(painted, count + 2) << "each page painted once on the way through, in " << frames << " frames";
}

TEST_F(PageViewTest, FindShowsThePageOfEachHitInEitherView) {
  const fs::path file = corpusFile("libC68.doc");
  if (file.empty()) GTEST_SKIP() << "no corpus at " << PLAINTEX_CORPUS;
  PageView* view = showLaidOut(file);
  {
    modal::Script script;
    script.then(typeIn(QStringLiteral("FOPEN()")));
    EXPECT_TRUE(choose(*parent, kView, kFindItem));
    EXPECT_EQ(script.unanswered(), 0);
  }
  const QString first = view->PageText();
  EXPECT_NE(first.left(7), QStringLiteral("Page 1 ")) << first.toStdString();
  key(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("fopen()\n")) << "the hit is selected";
  // F3 goes on to the next hit, and round to the first again.
  QStringList shown{first};
  for (int i = 0; i < 20 && (shown.size() == 1 || shown.back() != first); ++i) {
    EXPECT_TRUE(choose(*parent, kView, kFindNextItem));
    shown << view->PageText();
  }
  EXPECT_EQ(shown.back(), first) << shown.join(QStringLiteral(", ")).toStdString();
  {
    SeenBox seen;
    modal::Script script;
    script.then(typeIn(QStringLiteral("no such words anywhere"))).then(recordBox(seen));
    EXPECT_TRUE(choose(*parent, kView, kFindItem));
    EXPECT_EQ(script.unanswered(), 0);
    EXPECT_TRUE(seen.text.contains(QStringLiteral("no such words anywhere"))) << seen.text.toStdString();
  }

  // In the text view the words are selected in the text.
  EXPECT_TRUE(choose(*parent, kView, kAsText));
  modal::Script script;
  script.then(typeIn(QStringLiteral("qopen()")));
  EXPECT_TRUE(choose(*parent, kView, kFindItem));
  EXPECT_EQ(child->MemMain->textCursor().selectedText(), QStringLiteral("qopen()"));
}

TEST_F(PageViewTest, SwitchingKeepsThePlaceAndEditedTextIsSaid) {
  const std::string body = numberedLines(400);
  writeFile(dir / "lines_doc", quillDocumentWithTables("Head", "Foot", body));
  child = openExisting(dir / "lines_doc");
  child->SubWindow()->resize(600, 500);
  ShowLineAtTop(*child->MemMain, 199);  // Line00200 at the top
  EXPECT_TRUE(choose(*parent, kView, kAsLaidOut));
  PageView* view = child->PageView1;
  EXPECT_EQ(view->Notice(), QString()) << "nothing edited";
  EXPECT_EQ(view->topTextLine(), 199);
  EXPECT_NE(view->CurrentPage(), 0);
  key(view, Qt::Key_PageDown);
  const int below = view->topTextLine();
  EXPECT_GT(below, 199);
  EXPECT_TRUE(choose(*parent, kView, kAsText));
  EXPECT_TRUE(child->Astext1->isChecked());
  EXPECT_EQ(TopLineOf(*child->MemMain), below);

  // An edit: the pages still show the file's text, and say so.
  typeText(child->MemMain, QStringLiteral("typed "));
  EXPECT_TRUE(choose(*parent, kView, kAsLaidOut));
  EXPECT_FALSE(view->Notice().isEmpty());
  key(view, Qt::Key_Home);
  key(view, Qt::Key_A, Qt::ControlModifier);
  key(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_FALSE(QApplication::clipboard()->text().contains(QStringLiteral("typed")));
}


TEST_F(PageViewTest, ThePagesCarryTheCaptionsTheWindowShowsAndNoPlaceholder) {
  writeFile(dir / "a_doc", quillDocumentWithTables("Head", "", numberedLines(20)));
  child = openExisting(dir / "a_doc");
  {
    modal::Script script;
    script.then(typeIn(QStringLiteral("Edited heading")));
    child->LabFooterDblClick(child->LabHeader);
    EXPECT_EQ(script.unanswered(), 0);
  }
  EXPECT_TRUE(choose(*parent, kView, kAsLaidOut));
  PageView* view = child->PageView1;
  std::unique_ptr<ViewPages> pages = pagesOf(dir / "a_doc");
  const PageFrame& frame = pages->frame();
  const QRect page = view->PageRect(0);
  const double scale = page.width() / frame.paperWidth();
  const auto rowMiddle = [&](int row) { return page.top() + int((frame.rowY(row) + frame.lineHeight() / 2) * scale); };

  // The header's row from one side of the page to the other: the edited caption.
  drag(view->Canvas(), QPoint(page.left() + 2, rowMiddle(frame.headerRow())),
       QPoint(page.right() - 2, rowMiddle(frame.headerRow())));
  key(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(QApplication::clipboard()->text().startsWith(QStringLiteral("Edited heading")))
      << QApplication::clipboard()->text().toStdString();

  // The footer's row is empty: the reader's "No footer" is the window's word, not the page's.
  EXPECT_EQ(child->LabFooter->Caption(), QStringLiteral("No footer"));
  const QImage shown = view->Canvas()->grab(page).toImage();
  const QRect footer = QRectF(0, frame.rowY(frame.footerRow()) * scale, page.width(), frame.lineHeight() * scale).toAlignedRect();
  int ink = 0;
  for (int y = footer.top(); y <= footer.bottom(); ++y)
    for (int x = footer.left(); x <= footer.right(); ++x) ink += qGray(shown.pixel(x, y)) < 160;
  EXPECT_EQ(ink, 0);
}

}  // namespace
