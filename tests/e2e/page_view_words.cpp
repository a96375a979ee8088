// Finds the first page of a document's page view in a screenshot and tells whether each word of
// the page's header and footer is painted where the page painting puts it: the page is the white
// rectangle framed in black on the view's grey ground, and each word's box, scaled from the laid-out
// page to the page's size on the screen, must hold dark pixels, where the empty line under the
// header holds none. No OCR: the places are the layout's own.
//   page_view_words DOCUMENT SCREENSHOT   exit status 0 when every word is there
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <cstdlib>

#include "quill_document.h"
#include "view_pages.h"

namespace {

const QRgb kGround = qRgb(128, 128, 128);

bool dark(QRgb pixel) { return qGray(pixel) < 160; }

// The page's pixels: the first white pixel after a black one after the ground, on the first row
// that has one, and from there to the frame's other sides.
QRect findPage(const QImage& shot) {
  for (int y = 1; y < shot.height(); ++y)
    for (int x = 2; x < shot.width(); ++x) {
      if (shot.pixel(x, y) != qRgb(255, 255, 255) || shot.pixel(x - 1, y) != qRgb(0, 0, 0) ||
          shot.pixel(x - 2, y) != kGround)
        continue;
      int right = x, bottom = y;
      while (right < shot.width() && shot.pixel(right, y) != qRgb(0, 0, 0)) ++right;
      while (bottom < shot.height() && shot.pixel(x, bottom) != qRgb(0, 0, 0)) ++bottom;
      return QRect(QPoint(x, y), QPoint(right - 1, bottom - 1));
    }
  return {};
}

int darkPixels(const QImage& shot, const QRect& box) {
  int count = 0;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) count += dark(shot.pixel(x, y));
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: page_view_words DOCUMENT SCREENSHOT\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  const QImage shot = QImage(QString::fromLocal8Bit(argv[2])).convertToFormat(QImage::Format_RGB32);
  const QRect page = findPage(shot);
  if (page.isEmpty() || page.width() < 100) {
    std::printf("no page of the page view in %s\n", argv[2]);
    return 1;
  }
  // A4 or letter, by the page's shape.
  const double shape = double(page.height()) / page.width();
  const Paper paper = std::abs(shape - 297.0 / 210) < std::abs(shape - 11 / 8.5) ? Paper::A4 : Paper::Letter;
  QuillDocumentResult read = ReadQuillDocument(argv[1]);
  if (!read.ErrorMessage.empty()) {
    std::printf("%s\n", read.ErrorMessage.c_str());
    return 1;
  }
  ViewPages pages(std::move(read.Document), paper);
  pages.layOutMore(std::chrono::nanoseconds(0));
  const PageFrame& frame = pages.frame();
  const double scale = page.width() / frame.paperWidth();
  const auto box = [&](double left, double right, int row) {
    return QRectF(page.left() + left * scale, page.top() + frame.rowY(row) * scale, (right - left) * scale,
                  frame.lineHeight() * scale)
        .toAlignedRect()
        .intersected(page);
  };
  int found = 0, missing = 0, empty = 0;
  const std::vector<PlacedLine> lines = pages.page(0).lines;
  for (int l = 0; l < int(lines.size()); ++l) {
    if (lines[std::size_t(l)].paragraph != PlacedLine::kPageText) continue;
    for (const PlacedWord& word : pages.words(0, l)) {
      const int row = lines[std::size_t(l)].row;
      const bool there = darkPixels(shot, box(word.left, word.right, row)) > 0;
      (there ? found : missing)++;
      if (!there) std::printf("missing: \"%s\" on row %d\n", word.text.toUtf8().constData(), row);
      // The row under the header, and the one over the footer, are empty on the page.
      // (A pixel in from each side, past what the words' own edges may reach.)
      empty += darkPixels(shot, box(word.left, word.right, row == frame.headerRow() ? row + 1 : row - 1).adjusted(1, 1, -1, -1));
    }
  }
  std::printf("page at %d,%d %dx%d: %d header and footer words painted, %d missing, %d dark pixels beside them\n",
              page.left(), page.top(), page.width(), page.height(), found, missing, empty);
  return found >= 2 && missing == 0 && empty == 0 ? 0 : 1;
}
