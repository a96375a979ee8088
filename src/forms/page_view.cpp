/*
 * Shows a laid-out document as a scrolled column of page images that can be zoomed, searched,
 * selected by word and copied, and gives a plain-text editor matching helpers for its top line and
 * for searching. PageView is the outer widget with the status and notice line; it hands nearly all
 * work to PageCanvas, which owns the ViewPages and does the scrolling, painting and input. Layout
 * goes on in timer steps after showPages, so the page count can grow while the user reads. Code
 * that may have laid out more pages calls updateRanges before it scrolls, because a scroll bar
 * clamps values to its range. The canvas emits the view's pageChanged, which rewrites the status
 * text.
 */
#include "page_view.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QPageSize>
#include <QPainter>
#include <QPicture>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <list>

#include "printer.h"

namespace {

const QString kPageOf = QStringLiteral("Page %1 of %2");
const QString kCountToCome = QStringLiteral("...");
const QString kEditedNotice = QStringLiteral(
    "The pages show the document as it was read, without the changes made to its text in this window.");

const QColor kGround(128, 128, 128);
constexpr int kGap = 12;  // pixels between the pages and around them
constexpr double kZoomStep = 1.25;
// Factors of the actual size, so 10 % to 800 %. A custom zoom is clamped to both; the fitting
// zooms keep only the lower bound.
constexpr double kLeastZoom = 0.1, kMostZoom = 8;
// The layout goes on in steps of this long between the window's events.
constexpr auto kLayoutStep = std::chrono::milliseconds(8);
// Pages painted and kept as images: those in sight at once, and the ones either side.
constexpr std::size_t kImagesKept = 6;

// A picture that takes what is painted on it as a printer of `resolution` dots to the inch would,
// its paper `paper` dots large: the fonts at that resolution, the places in its dots.
class PrinterPicture : public QPicture {
 public:
  PrinterPicture(int resolution, QSize paper) : resolution_(resolution), paper_(paper) {}

 protected:
  // QPainter asks the device for these while recording, and a font's point size becomes dots
  // through the dpi values. The millimetres are derived from the same two fields so that all
  // answers agree: 2550 dots at 300 to the inch give 2550 * 25.4 / 300 = 215.9, rounded to 216.
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY: return resolution_;
      case PdmWidth: return paper_.width();
      case PdmHeight: return paper_.height();
      case PdmWidthMM: return static_cast<int>(std::lround(paper_.width() * 25.4 / resolution_));
      case PdmHeightMM: return static_cast<int>(std::lround(paper_.height() * 25.4 / resolution_));
      default: return QPicture::metric(metric);
    }
  }

 private:
  int resolution_;
  QSize paper_;
};

}  // namespace

// The pages themselves, in a scrolled area.
class PageCanvas : public QAbstractScrollArea {
 public:
  explicit PageCanvas(PageView& view) : QAbstractScrollArea(&view), view_(view) {
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // An interval of 0 fires whenever the event loop has nothing else waiting, so layout fills the
    // idle time and input is still handled between steps.
    layoutSteps_.setInterval(0);
    connect(&layoutSteps_, &QTimer::timeout, this, [this] { layOutMore(); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { emit view_.pageChanged(); });
  }

  // Takes ownership of the pages, which must not be null. The kept images are found by page number
  // alone, so those of the former document have to go before anything is painted, and a selection
  // would point into the old pages.
  void showPages(std::unique_ptr<ViewPages> pages, int textLine) {
    pages_ = std::move(pages);
    images_.clear();
    selected_ = false;
    pages_->layOutMore(std::chrono::nanoseconds(0));  // the first page at once
    const WordPlace top = pages_->placeOfTextLine(textLine);
    // Asked only after the place of the text line was looked up, so the timer starts just when
    // pages are still to come after that.
    if (!pages_->complete()) layoutSteps_.start();
    // The ranges must fit the new pages before the scroll, or the bar would clamp the position to
    // the old document's height.
    updateRanges();
    scrollToLine(top.page, top.line);
    viewport()->update();
    emit view_.pageChanged();
  }

  ViewPages* pages() const { return pages_.get(); }

  // Goes from the scroll position back to a line of the text, so that the other view can open at
  // the same place. The pixel offset within the page is divided by the scale to compare it in
  // points: a line at 100 with a height of 12 counts as the top one until the offset reaches 106.
  // Headers and footers are skipped, as they have no line in the text.
  int topTextLine() const {
    if (!pages_ || pages_->count() == 0) return 0;
    const int y = verticalScrollBar()->value();
    const int page = std::clamp((y - kGap) / pageStride(), 0, pages_->count() - 1);
    const double point = (y - pageTop(page)) / scale();
    // The first line of text whose greater part is in sight.
    const std::vector<PlacedLine>& lines = pages_->page(page).lines;
    for (int l = 0; l < static_cast<int>(lines.size()); ++l) {
      const PlacedLine& line = lines[static_cast<std::size_t>(l)];
      if (line.paragraph != PlacedLine::kPageText &&
          pages_->frame().rowY(line.row) + pages_->frame().lineHeight() / 2 > point)
        return pages_->textLine(page, l);
    }
    // Every text line of this page is scrolled past: the index one beyond the last stands for the
    // place after them.
    return pages_->textLine(page, static_cast<int>(lines.size()));
  }

  // The factor counts for a custom zoom only; the other zooms leave the last custom factor as it
  // was. Without pages the zoom is just remembered and takes effect when some are shown.
  void setZoom(PageView::Zoom zoom, double factor) {
    zoom_ = zoom;
    if (zoom == PageView::Zoom::Custom) factor_ = std::clamp(factor, kLeastZoom, kMostZoom);
    rescale();
  }

  // Pixels per point at the zoom.
  double scale() const {
    if (!pages_) return 1;
    // A point is 1/72 inch, so a 96 dpi screen gives 1.333 pixels per point at actual size.
    const double actual = logicalDpiX() / 72.0;
    const PageFrame& frame = pages_->frame();
    const double width = (viewport()->width() - 2 * kGap) / frame.paperWidth();
    const double whole = std::min(width, (viewport()->height() - 2 * kGap) / frame.paperHeight());
    switch (zoom_) {
      // In a viewport narrower than the two gaps the fitted width would be negative; the lower
      // bound keeps the page size positive.
      case PageView::Zoom::PageWidth: return std::max(width, kLeastZoom * actual);
      case PageView::Zoom::WholePage: return std::max(whole, kLeastZoom * actual);
      case PageView::Zoom::Actual: return actual;
      case PageView::Zoom::Custom: break;
    }
    return factor_ * actual;
  }
  // The zoom relative to actual size, whichever mode is set, so that a step in or out from a
  // fitted zoom starts at what is on the screen.
  double zoomFactor() const { return scale() / (logicalDpiX() / 72.0); }

  QSize pageSize() const {
    if (!pages_) return {};
    return {static_cast<int>(std::lround(pages_->frame().paperWidth() * scale())),
            static_cast<int>(std::lround(pages_->frame().paperHeight() * scale()))};
  }
  // One page and the gap below it. With pages 1000 pixels high the stride is 1012, and the pages
  // start at 12, 1024, 2036 and so on.
  int pageStride() const { return pageSize().height() + kGap; }
  // On the canvas, before scrolling.
  int pageTop(int index) const { return kGap + index * pageStride(); }
  // Centred while there is room: a page of 800 in a viewport of 1000 starts at 100. A wider page
  // starts at the gap and is reached by the horizontal bar.
  int pageLeft() const { return std::max(kGap, (viewport()->width() - pageSize().width()) / 2); }
  QRect pageRect(int index) const {
    return {QPoint(pageLeft() - horizontalScrollBar()->value(), pageTop(index) - verticalScrollBar()->value()),
            pageSize()};
  }

  // The page at the middle of the viewport. Taking off half a gap puts the change of page midway
  // between two sheets: with a stride of 1012 it comes at 1018, where page 0 ends at 1012 and page
  // 1 starts at 1024.
  int currentPage() const {
    if (!pages_ || pages_->count() == 0) return 0;
    const int middle = verticalScrollBar()->value() + viewport()->height() / 2;
    return std::clamp((middle - kGap / 2) / pageStride(), 0, pages_->count() - 1);
  }

  void goToPage(int index) {
    if (!pages_) return;
    verticalScrollBar()->setValue(pageTop(std::clamp(index, 0, pages_->count() - 1)) - kGap);
  }

  // Searches on from the later end of the selection, whichever way it was dragged, or with no
  // start place when nothing is selected. The hit becomes the selection, so a repeated call moves
  // on from it; a miss leaves selection and position alone.
  bool find(const QString& needle) {
    if (!pages_) return false;
    std::optional<WordPlace> after;
    if (selected_) after = std::max(anchor_, end_);
    const auto hit = pages_->find(needle, after);
    // The search may have laid out pages to look through them, so the ranges are renewed on a miss
    // too.
    updateRanges();
    if (!hit) return false;
    select(hit->first, hit->second);
    scrollToLine(hit->first.page, hit->first.line);
    viewport()->update();
    return true;
  }

  const std::vector<int>& paintedInLastFrame() const { return painted_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), kGround);
    // Filled again by pageImage with just the pages it has to render, so a frame served from the
    // kept images leaves it empty.
    painted_.clear();
    if (!pages_ || pages_->count() == 0) return;
    const int y = verticalScrollBar()->value();
    const int first = std::max(0, (y - kGap) / pageStride());
    for (int index = first; index < pages_->count(); ++index) {
      const QRect rect = pageRect(index);
      if (rect.top() >= viewport()->height()) break;
      painter.drawImage(rect.topLeft(), pageImage(index));
      painter.setPen(Qt::black);
      // A one-pixel outline of a rectangle reaches one pixel past its right and bottom; moving
      // only the left and top out by one puts the whole border just outside the page image.
      painter.drawRect(rect.adjusted(-1, -1, 0, 0));
      // Drawn over the image and not into it, so a changed selection needs no page rendered again.
      paintSelection(painter, index, rect);
    }
  }

  void resizeEvent(QResizeEvent* event) override {
    QAbstractScrollArea::resizeEvent(event);
    // The fitting zooms depend on the viewport's size, and so do the scroll ranges at every zoom.
    rescale();
  }

  void wheelEvent(QWheelEvent* event) override {
    if (!(event->modifiers() & Qt::ControlModifier)) return QAbstractScrollArea::wheelEvent(event);
    // One notch of a usual wheel reports 120, so a delta of 240 is two steps and multiplies the
    // zoom by 1.25 * 1.25 = 1.5625.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0) setZoom(PageView::Zoom::Custom, zoomFactor() * std::pow(kZoomStep, steps));
    event->accept();
  }

  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::SelectAll)) return selectAll();
    if (event->matches(QKeySequence::Copy)) return copy();
    switch (event->key()) {
      case Qt::Key_PageDown: return goToPage(currentPage() + 1);
      case Qt::Key_PageUp: return goToPage(currentPage() - 1);
      case Qt::Key_Home: return goToPage(0);
      case Qt::Key_End:
        // The last page is known only when everything is laid out, and the range must reach it
        // before the scroll.
        if (pages_) pages_->layOutAll();
        updateRanges();
        return goToPage(pages_ ? pages_->count() - 1 : 0);
      default: QAbstractScrollArea::keyPressEvent(event);
    }
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    WordPlace at;
    // A press selects the one word, as both ends; dragging then moves the second end. Where no
    // word place is found, the selection stays.
    if (wordAt(event->position().toPoint(), at)) select(at, at);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    WordPlace at;
    if (!(event->buttons() & Qt::LeftButton) || !selected_ || !wordAt(event->position().toPoint(), at)) return;
    // The anchor stays on the pressed word, so the end may lie before it; code that needs the
    // order takes the smaller and larger of the two.
    select(anchor_, at);
  }

 private:
  void layOutMore() {
    // Each tick works for one short step, and the timer stops when the pages report that nothing
    // is left to do.
    if (!pages_ || !pages_->layOutMore(kLayoutStep)) layoutSteps_.stop();
    updateRanges();
    emit view_.pageChanged();
  }

  void updateRanges() {
    if (!pages_) return;
    const QSize page = pageSize();
    // The top of the page after the last, which includes the gap beneath the last one: two pages
    // of 1000 give 12 + 1000 + 12 + 1000 + 12 = 2036, and a viewport of 600 then scrolls from 0 to
    // 1436.
    const int height = pageTop(pages_->count()) - kGap + kGap;
    verticalScrollBar()->setRange(0, std::max(0, height - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(std::max(1, page.height() / 20));
    horizontalScrollBar()->setRange(0, std::max(0, page.width() + 2 * kGap - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
  }

  // A new zoom keeps the place at the top of the view.
  void rescale() {
    if (!pages_) return;
    const int before = std::max(1, pageStride());
    const int page = (verticalScrollBar()->value()) / before;
    const double within = double(verticalScrollBar()->value() - page * before) / before;
    // The images are rendered at the page's pixel size and found by number only, so none can be
    // used at another zoom.
    images_.clear();
    updateRanges();
    verticalScrollBar()->setValue(page * pageStride() + static_cast<int>(within * pageStride()));
    viewport()->update();
    emit view_.pageChanged();
  }

  void scrollToLine(int page, int line) {
    const std::vector<PlacedLine>& lines = pages_->page(page).lines;
    // A line's index in the list is not its row on the page, and the height comes from the row. An
    // index past the last line falls back to row 0.
    const int row = line < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(line)].row : 0;
    const bool first = line == 0 || std::none_of(lines.begin(), lines.begin() + line, [](const PlacedLine& l) {
                         return l.paragraph != PlacedLine::kPageText;
                       });
    // The page's first line of text shows the page's top, its header with it.
    const int y = first ? pageTop(page) - kGap : pageTop(page) + static_cast<int>(pages_->frame().rowY(row) * scale());
    verticalScrollBar()->setValue(y);
  }

  // The page as an image at the zoom, painted when it comes into sight.
  const QImage& pageImage(int index) {
    const auto at = std::find_if(images_.begin(), images_.end(), [&](const auto& i) { return i.first == index; });
    if (at != images_.end()) {
      // Moves the entry to the front without copying the image, so the back of the list is the
      // page unused for longest and is the one dropped when the list is full. The entry returned
      // is at the front and outlives that drop.
      images_.splice(images_.begin(), images_, at);
      return images_.front().second;
    }
    QImage image = PageImage(pages_->page(index), pages_->frame(), pages_->fonts(), pageSize());
    painted_.push_back(index);
    images_.emplace_front(index, std::move(image));
    if (images_.size() > kImagesKept) images_.pop_back();
    return images_.front().second;
  }

  void paintSelection(QPainter& painter, int index, const QRect& rect) {
    if (!selected_) return;
    const WordPlace from = std::min(anchor_, end_), to = std::max(anchor_, end_);
    if (index < from.page || index > to.page) return;
    const std::vector<PlacedLine> lines = pages_->page(index).lines;
    const PageFrame& frame = pages_->frame();
    QColor highlight = palette().color(QPalette::Highlight);
    // About 38 % opaque, so the words stay readable under the highlight.
    highlight.setAlpha(96);
    const double s = scale();
    for (int l = 0; l < static_cast<int>(lines.size()); ++l) {
      // A header or footer line between two selected pages is left unmarked; it is highlighted
      // only when the selection begins or ends on it.
      const bool endpoint = (index == from.page && l == from.line) || (index == to.page && l == to.line);
      if (lines[static_cast<std::size_t>(l)].paragraph == PlacedLine::kPageText && !endpoint) continue;
      // Skips lines wholly outside the selection before their words are fetched: the greatest word
      // number stands for the line's end, 0 for its start.
      if (WordPlace{index, l, INT_MAX} < from || to < WordPlace{index, l, 0}) continue;
      const std::vector<PlacedWord> words = pages_->words(index, l);
      const double top = frame.rowY(lines[static_cast<std::size_t>(l)].row);
      for (int w = 0; w < static_cast<int>(words.size()); ++w) {
        const WordPlace place{index, l, w};
        if (place < from || to < place) continue;
        const PlacedWord& word = words[static_cast<std::size_t>(w)];
        painter.fillRect(QRectF(rect.left() + word.left * s, rect.top() + top * s, (word.right - word.left) * s,
                                frame.lineHeight() * s),
                         highlight);
      }
    }
  }

  // The word under a point of the viewport, or the nearest on the nearest line of that page.
  bool wordAt(QPoint point, WordPlace& at) {
    if (!pages_ || pages_->count() == 0) return false;
    const int y = point.y() + verticalScrollBar()->value();
    const int page = std::clamp((y - kGap / 2) / pageStride(), 0, pages_->count() - 1);
    const QRect rect = pageRect(page);
    const double s = scale();
    const double px = (point.x() - rect.left()) / s, py = (point.y() - rect.top()) / s;
    const std::vector<PlacedLine> lines = pages_->page(page).lines;
    if (lines.empty()) return false;
    const PageFrame& frame = pages_->frame();
    int best = 0;
    double distance = INFINITY;
    for (int l = 0; l < static_cast<int>(lines.size()); ++l) {
      const double middle = frame.rowY(lines[static_cast<std::size_t>(l)].row) + frame.lineHeight() / 2;
      // Header and footer lines take part as well, so their words can be picked. At equal distance
      // the upper line wins, as only a smaller distance replaces it.
      if (std::abs(middle - py) < distance) distance = std::abs(middle - py), best = l;
    }
    const std::vector<PlacedWord> words = pages_->words(page, best);
    int word = static_cast<int>(words.size()) - 1;
    // The first word whose right edge lies beyond the point is taken, so a point in the space
    // between two words gives the one on the right. Past the end of the line the last word stays,
    // and a line without words gives word 0.
    for (int w = 0; w < static_cast<int>(words.size()); ++w)
      if (px < words[static_cast<std::size_t>(w)].right) {
        word = w;
        break;
      }
    at = WordPlace{page, best, std::max(word, 0)};
    return true;
  }

  void selectAll() {
    if (!pages_) return;
    WordPlace first, last;
    const bool any = pages_->wholeBody(first, last);
    // Finding the ends of the body may have laid out more pages. When there is no body the earlier
    // selection stays.
    updateRanges();
    if (any) select(first, last);
  }

  void copy() {
    // With nothing selected the clipboard keeps what it has.
    if (!pages_ || !selected_) return;
    QApplication::clipboard()->setText(pages_->text(anchor_, end_));
  }

  void select(WordPlace from, WordPlace to) {
    anchor_ = from;
    end_ = to;
    selected_ = true;
    viewport()->update();
  }

  PageView& view_;
  // Null until the first showPages; until then the page count is 0 and the mouse and keys change
  // nothing.
  std::unique_ptr<ViewPages> pages_;
  PageView::Zoom zoom_ = PageView::Zoom::PageWidth;
  // Relative to actual size, 1 being 100 %; used by the custom zoom only.
  double factor_ = 1;
  QTimer layoutSteps_;
  std::list<std::pair<int, QImage>> images_;  // the newest first
  std::vector<int> painted_;
  // The selection: from the word the mouse was pressed on to the one it is at.
  WordPlace anchor_, end_;
  bool selected_ = false;
};

// Recorded as the printer's preview records a page, at the printer's resolution, and replayed
// scaled to the size, so that the page shows what the print preview shows at that zoom, to the
// pixel.
QImage PageImage(const LaidOutPage& page, const PageFrame& frame, const PageFonts& fonts, QSize size) {
  const int resolution = Printer().Device().logicalDpiX();
  const QSize paper =
      QPageSize(frame.paper() == Paper::Letter ? QPageSize::Letter : QPageSize::A4).sizePixels(resolution);
  PrinterPicture picture(resolution, paper);
  {
    // The painter has its own scope because recording must end before the picture can be replayed
    // below.
    QPainter painter(&picture);
    paintPage(painter, page, frame, fonts);
  }
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  // Brings the printer's dots down to image pixels: 2550 dots onto an image 1020 wide is a factor
  // of 0.4. Each direction has its own factor, as the width and height were rounded separately.
  painter.scale(double(size.width()) / paper.width(), double(size.height()) / paper.height());
  painter.drawPicture(0, 0, picture);
  return image;
}

PageView::PageView(QWidget* parent) : QWidget(parent) {
  notice_ = new QLabel(kEditedNotice, this);
  notice_->setWordWrap(true);
  notice_->hide();
  status_ = new QLabel(this);
  canvas_ = new PageCanvas(*this);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(4, 2, 4, 2);
  bar->addWidget(notice_, 1);
  bar->addStretch(0);
  bar->addWidget(status_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(bar);
  layout->addWidget(canvas_, 1);
  // Focus given to the view goes to the canvas, whose key handler does the paging, selecting and
  // copying.
  setFocusProxy(canvas_);
  connect(this, &PageView::pageChanged, this, &PageView::showStatus);

  const auto zoomItem = [this](const QString& caption, QList<QKeySequence> keys, auto act) {
    auto* action = new QAction(caption, this);
    action->setShortcuts(keys);
    // Enabled only between showEvent and hideEvent, so the zoom shortcuts do nothing while the
    // pages are out of sight.
    action->setEnabled(false);
    connect(action, &QAction::triggered, this, act);
    zoomActions_.push_back(action);
  };
  zoomItem(QStringLiteral("Page &width"), {}, [this] { SetZoom(Zoom::PageWidth); });
  zoomItem(QStringLiteral("Whole pa&ge"), {}, [this] { SetZoom(Zoom::WholePage); });
  zoomItem(QStringLiteral("&100 %"), {}, [this] { SetZoom(Zoom::Actual); });
  // Two shortcuts, since on many keyboards the plus sign is the shifted equals key.
  zoomItem(QStringLiteral("Zoom &in"), {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
           [this] { SetZoom(Zoom::Custom, ZoomFactor() * kZoomStep); });
  zoomItem(QStringLiteral("Zoom &out"), {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
           [this] { SetZoom(Zoom::Custom, ZoomFactor() / kZoomStep); });
}

PageView::~PageView() = default;

void PageView::showPages(std::unique_ptr<ViewPages> pages, bool edited, int textLine) {
  notice_->setVisible(edited);
  canvas_->showPages(std::move(pages), textLine);
}

int PageView::topTextLine() const { return canvas_->topTextLine(); }
void PageView::SetZoom(Zoom zoom, double factor) { canvas_->setZoom(zoom, factor); }
double PageView::ZoomFactor() const { return canvas_->zoomFactor(); }
bool PageView::Find(const QString& needle) { return canvas_->find(needle); }
// Empty also while the view itself is hidden, because a label inside a hidden parent does not
// count as visible.
QString PageView::Notice() const { return notice_->isVisible() ? notice_->text() : QString(); }
int PageView::PageCount() const { return canvas_->pages() ? canvas_->pages()->count() : 0; }
bool PageView::LayoutComplete() const { return canvas_->pages() && canvas_->pages()->complete(); }
int PageView::CurrentPage() const { return canvas_->currentPage(); }
const std::vector<int>& PageView::PagesPaintedInLastFrame() const { return canvas_->paintedInLastFrame(); }
QRect PageView::PageRect(int index) const { return canvas_->pageRect(index); }
QWidget* PageView::Canvas() const { return canvas_->viewport(); }

// Pages are numbered from 1 for the user. Until the layout is complete the total is left open, as
// in "Page 3 of ...", and later becomes "Page 3 of 12".
QString PageView::PageText() const {
  if (!canvas_->pages()) return QString();
  return kPageOf.arg(CurrentPage() + 1).arg(LayoutComplete() ? QString::number(PageCount()) : kCountToCome);
}

void PageView::showStatus() { status_->setText(PageText()); }

void PageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  for (QAction* action : zoomActions_) action->setEnabled(true);
}

void PageView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  for (QAction* action : zoomActions_) action->setEnabled(false);
}

// Counts the text's own lines and not the rows they wrap to, so the number stays the same at any
// window width.
int TopLineOf(const QPlainTextEdit& text) { return text.cursorForPosition(QPoint(0, 0)).blockNumber(); }

void ShowLineAtTop(QPlainTextEdit& text, int line) {
  const QTextBlock block = text.document()->findBlockByNumber(line);
  // A line number past the end of the text leaves the view and the cursor as they are.
  if (!block.isValid()) return;
  // Brought into sight from below, the cursor's line ends at the top of the view.
  text.verticalScrollBar()->setValue(text.verticalScrollBar()->maximum());
  // Replaces the user's cursor and selection: the cursor now stands at the start of that line, and
  // a later search starts there.
  text.setTextCursor(QTextCursor(block));
  text.ensureCursorVisible();
}

// Looks from the cursor to the end, then once more from the start, so a sole match is found again
// on each call. The editor selects the match itself.
bool FindInText(QPlainTextEdit& text, const QString& needle) {
  if (needle.isEmpty()) return false;
  if (text.find(needle)) return true;
  const QTextCursor before = text.textCursor();
  text.moveCursor(QTextCursor::Start);
  if (text.find(needle)) return true;
  // The second search moved the cursor to the start; a miss puts back the user's place and
  // selection.
  text.setTextCursor(before);
  return false;
}
