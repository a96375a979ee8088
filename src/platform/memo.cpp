#include "memo.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <optional>
#include <thread>

#include "utf8.h"
#include "qtfont.h"

namespace {

// A document this short is laid out when its lines are asked for; longer ones are cut into
// pieces of about this many characters, which worker threads take one at a time.
constexpr qsizetype kPieceCharacters = 32 * 1024;

// What the view's line breaks depend on, taken from the view itself: the text option (wrap
// mode, tab stops) and font of its document, and the width its document layout breaks at.
struct LayoutSettings {
  QFont font;
  QTextOption option;
  qreal width = 0;

  bool operator==(const LayoutSettings& other) const {
    return width == other.width && font == other.font && option.wrapMode() == other.option.wrapMode() &&
           option.flags() == other.option.flags() && option.tabStopDistance() == other.option.tabStopDistance() &&
           option.tabs() == other.option.tabs() && option.alignment() == other.option.alignment() &&
           option.textDirection() == other.option.textDirection() &&
           option.useDesignMetrics() == other.option.useDesignMetrics();
  }
};

// As the view's own document layout breaks a paragraph: the document's default text option and
// font, the width of the viewport (which the view gives its layout) less the margins on both
// sides and the room for a shown paragraph mark.
LayoutSettings settingsOf(const QPlainTextEdit& view) {
  const QTextDocument* doc = view.document();
  LayoutSettings settings;
  settings.font = doc->defaultFont();
  settings.option = doc->defaultTextOption();
  qreal width = view.viewport()->width();
  if (width <= 0) width = qreal(INT_MAX);
  width -= 2 * doc->documentMargin();
  if (settings.option.flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)
    width -= QFontMetrics(settings.font).horizontalAdvance(QChar(0x21B5));
  settings.width = width;
  return settings;
}

// A font of the same description that shares nothing with `font`. A font keeps the engines of
// the thread that used it last, so threads that share one would take them from each other on
// every paragraph.
QFont ownFont(const QFont& font) {
  QFont copy;
  if (copy.fromString(font.toString()) && copy == font) return copy;
  return font;
}

// Tells, without laying a paragraph out, that it certainly fits on one display line: the sum
// of its characters' widths, with room to spare, is within the width. Laying out every
// paragraph of a long document costs seconds; most short ones need no layout to be counted.
class OneLineTest {
 public:
  explicit OneLineTest(const LayoutSettings& settings) {
    const QFontMetricsF metrics(settings.font);
    available_ = settings.width - 2 * metrics.maxWidth();
    const qreal tab = settings.option.tabStopDistance() > 0 ? settings.option.tabStopDistance() : 80;
    for (std::size_t c = 0; c < advances_.size(); ++c) {
      // Other control characters are drawn as the font chooses: those paragraphs are laid out.
      advances_[c] = c == '\t' ? tab : c < 32 ? available_ + 1 : metrics.horizontalAdvance(QChar(char16_t(c)));
    }
  }

  bool fits(QStringView text) const {
    qreal width = 0;
    for (QChar c : text) {
      if (c.unicode() >= advances_.size()) return false;
      width += advances_[c.unicode()];
      if (width > available_) return false;
    }
    return true;
  }

 private:
  qreal available_;
  std::array<qreal, 256> advances_;
};

bool isParagraphEnd(QChar c) { return c == u'\n' || c == QChar::ParagraphSeparator; }

// How far Qt's line breaking may look ahead for the end of a word before a line is broken
// in the middle of one: a paragraph no longer than this is always broken by Qt alone.
constexpr qsizetype kWordReach = 512;

// Where a line may end at a word: before each blank and at each break opportunity of Unicode's
// line breaking rules, which are the places Qt's word wrap stops at. Asked in increasing order,
// so that one walk over the paragraph answers every line.
class BreakOpportunities {
 public:
  explicit BreakOpportunities(const QString& text)
      : text_(text), finder_(QTextBoundaryFinder::Line, text) {}

  // The first place at `from` or after it; the paragraph's length when there is none.
  qsizetype next(qsizetype from) {
    const qsizetype size = text_.size();
    while (boundary_ != -1 && boundary_ <= from) boundary_ = finder_.toNextBoundary();
    space_ = std::max(space_, from);
    while (space_ < size && !text_[space_].isSpace()) ++space_;
    return std::min(boundary_ == -1 ? size : qsizetype(boundary_), space_);
  }

 private:
  const QString& text_;
  QTextBoundaryFinder finder_;
  qsizetype boundary_ = 0;
  qsizetype space_ = 0;
};

// Lays out a begun layout of `text` in lines of `width`, handing each line to `placed`, with the lines Qt
// gives in word-or-anywhere wrap. Qt finds each line by first reading on to the end of the word
// it starts with, and breaks that word anywhere only when it is wider than the line: in a
// paragraph without blanks every line reads the whole rest of it, so a long one takes time
// quadratic in its length. Where the next place to end a line at a word lies beyond
// kWordReach, the line is broken anywhere first; when that line ends before the place, the word
// is wider than the line, and breaking anywhere is what Qt would have done. Otherwise the line
// is broken again as Qt breaks it.
template <typename Placed>
void breakLines(QTextLayout& layout, const QString& text, qreal width, Placed&& placed) {
  const QTextOption words = layout.textOption();
  QTextOption anywhere = words;
  anywhere.setWrapMode(QTextOption::WrapAnywhere);
  const bool longWords = words.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere && text.size() > kWordReach;
  std::optional<BreakOpportunities> places;
  if (longWords) places.emplace(text);
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    if (longWords) {
      const qsizetype start = line.textStart();
      const qsizetype place = places->next(start);
      if (place - start > kWordReach) {
        layout.setTextOption(anywhere);
        line.setLineWidth(width);
        layout.setTextOption(words);
        if (line.textStart() + line.textLength() >= place) line.setLineWidth(width);
      } else {
        line.setLineWidth(width);
      }
    } else {
      line.setLineWidth(width);
    }
    placed(line);
  }
}

// The first paragraph end in text[from, to), or `to`.
qsizetype findParagraphEnd(QStringView text, qsizetype from, qsizetype to) {
  while (from < to && !isParagraphEnd(text[from])) ++from;
  return from;
}

}  // namespace

// Where each paragraph's display lines begin: paragraph b holds the lines firstLine[b] to
// firstLine[b + 1] - 1, and line i starts at character lineStart[i] of its paragraph and runs to
// the next line's start or the paragraph's end. Laid out for `settings`, and dropped when the
// text changes.
struct TMemo::LineMap {
  LayoutSettings settings;
  std::vector<int> firstLine;
  std::vector<int> lineStart;
  int count = 0;

  int paragraphs() const { return int(firstLine.size()) - 1; }
  // Line `index` of the text of paragraph `paragraphNumber`.
  QStringView lineOf(QStringView paragraph, int paragraphNumber, int index) const {
    const qsizetype start = std::min<qsizetype>(lineStart[std::size_t(index)], paragraph.size());
    const qsizetype end = index + 1 < firstLine[std::size_t(paragraphNumber) + 1]
                              ? std::min<qsizetype>(lineStart[std::size_t(index) + 1], paragraph.size())
                              : paragraph.size();
    return paragraph.sliced(start, std::max<qsizetype>(0, end - start));
  }
};

// Lays out a copy of the text, paragraphs separated by line feeds or paragraph separators, on
// worker threads, one piece of the text at a time. The thread that takes the result helps
// with the pieces left. Cancelled work ends after the paragraph at hand.
class TMemo::LineJob {
 public:
  LineJob(QString text, LayoutSettings settings, std::function<void()> finished)
      : text_(std::move(text)),
        settings_(std::move(settings)),
        oneLine_(settings_),
        pieces_(std::size_t(text_.size() / kPieceCharacters + 1)),
        finished_(std::move(finished)) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workers = std::min<std::size_t>(cores - 1, pieces_.size() - 1);
    running_ = int(workers);
    for (std::size_t i = 0; i < workers; ++i)
      threads_.emplace_back([this] {
        work();
        --running_;
      });
  }
  ~LineJob() {
    cancel();
    for (std::thread& thread : threads_) thread.join();
  }
  LineJob(const LineJob&) = delete;
  LineJob& operator=(const LineJob&) = delete;

  const LayoutSettings& settings() const { return settings_; }
  void cancel() { cancelled_ = true; }
  bool running() const { return running_ > 0; }

  // Waits for the pieces left, helping with them, and joins the result; nothing when cancelled.
  std::unique_ptr<LineMap> take() {
    work();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    if (cancelled_ || done_ != pieces_.size()) return nullptr;
    auto map = std::make_unique<LineMap>();
    map->settings = settings_;
    std::size_t paragraphs = 0, lines = 0;
    for (const Piece& piece : pieces_) {
      paragraphs += piece.lineCounts.size();
      lines += piece.lineStarts.size();
    }
    map->firstLine.reserve(paragraphs + 1);
    map->lineStart.reserve(lines);
    int line = 0;
    for (Piece& piece : pieces_) {
      for (const int count : piece.lineCounts) {
        map->firstLine.push_back(line);
        line += count;
      }
      map->lineStart.insert(map->lineStart.end(), piece.lineStarts.begin(), piece.lineStarts.end());
      piece = Piece();
    }
    map->firstLine.push_back(line);
    // No final empty line after a closing line break, and an empty view has no lines.
    const bool endsEmpty = text_.isEmpty() || isParagraphEnd(text_.back());
    map->count = std::max(0, line - (endsEmpty ? 1 : 0));
    return map;
  }

 private:
  struct Piece {
    std::vector<int> lineCounts;  // of each paragraph that starts in the piece
    std::vector<int> lineStarts;  // of each of their lines
  };

  void work() {
    const QFont font = ownFont(settings_.font);
    for (;;) {
      if (cancelled_) return;
      const std::size_t index = next_++;
      if (index >= pieces_.size()) return;
      layOutPiece(index, font);
      if (++done_ == pieces_.size() && finished_) finished_();
    }
  }

  // The paragraphs that start in piece `index`; the last piece also holds a paragraph that
  // starts at the very end of the text.
  void layOutPiece(std::size_t index, const QFont& font) {
    const QStringView text(text_);
    const qsizetype size = text.size();
    const qsizetype begin = qsizetype(index) * kPieceCharacters;
    const qsizetype limit = index + 1 == pieces_.size() ? size + 1 : begin + kPieceCharacters;
    qsizetype start = 0;
    if (begin > 0) {
      const qsizetype end = findParagraphEnd(text, begin - 1, std::min(size, limit - 1));
      if (end >= std::min(size, limit - 1)) return;  // no paragraph starts in this piece
      start = end + 1;
    }
    Piece& piece = pieces_[index];
    while (start < limit && !cancelled_) {
      const qsizetype end = findParagraphEnd(text, start, size);
      piece.lineCounts.push_back(layOutParagraph(text.sliced(start, end - start), font, piece.lineStarts));
      start = end + 1;
    }
  }

  // As the view's document layout does it: one line after the other at the width.
  int layOutParagraph(QStringView paragraph, const QFont& font, std::vector<int>& starts) const {
    if (oneLine_.fits(paragraph)) {
      starts.push_back(0);
      return 1;
    }
    const QString text = paragraph.toString();
    QTextLayout layout(text, font);
    layout.setTextOption(settings_.option);
    layout.beginLayout();
    int lines = 0;
    breakLines(layout, text, settings_.width, [&](const QTextLine& line) {
      starts.push_back(line.textStart());
      ++lines;
    });
    layout.endLayout();
    if (lines == 0) {
      starts.push_back(0);
      lines = 1;
    }
    return lines;
  }

  const QString text_;
  const LayoutSettings settings_;
  const OneLineTest oneLine_;
  std::vector<Piece> pieces_;
  std::function<void()> finished_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> done_{0};
  std::atomic<bool> cancelled_{false};
  std::atomic<int> running_{0};
  std::vector<std::thread> threads_;
};

// The view's document layout: Qt's own, but for a paragraph longer than kWordReach, which is
// broken into lines by breakLines: the same lines, without the time a paragraph without blanks
// takes Qt.
class TMemo::DocumentLayout : public QPlainTextDocumentLayout {
 public:
  DocumentLayout(QTextDocument* document, const TMemo& view)
      : QPlainTextDocumentLayout(document), view_(view) {}

  QRectF blockBoundingRect(const QTextBlock& block) const override {
    if (block.isValid() && block.length() > kWordReach && block.layout()->lineCount() == 0)
      layOut(block);
    return QPlainTextDocumentLayout::blockBoundingRect(block);
  }

 protected:
  // Qt lays a paragraph that changed alone out again at once, by its own line breaking. A long
  // one is passed on as a change of it and of the paragraph after it, which Qt marks to be laid
  // out when it is next needed, and so by blockBoundingRect.
  void documentChanged(int from, int charsRemoved, int charsAdded) override {
    const QTextDocument* doc = document();
    const QTextBlock first = doc->findBlock(from);
    const QTextBlock last = doc->findBlock(std::max(0, from + charsRemoved + charsAdded - 1));
    if (first.isValid() && first == last && first.length() > kWordReach) {
      QPlainTextDocumentLayout::documentChanged(first.position(), 0, first.length() + 1);
      return;
    }
    QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
  }

 private:
  // As Qt's plain text layout places a paragraph's lines: one under the other from the margin,
  // each with its leading, at the width the view gives its paragraphs.
  void layOut(const QTextBlock& block) const {
    const QTextDocument* doc = document();
    const qreal margin = doc->documentMargin();
    QTextLayout* layout = block.layout();
    layout->setTextOption(doc->defaultTextOption());
    const int linesBefore = doc->lineCount();
    qreal height = 0;
    layout->beginLayout();
    breakLines(*layout, block.text(), settingsOf(view_).width, [&](QTextLine& line) {
      line.setLeadingIncluded(true);
      line.setPosition(QPointF(margin, height));
      height += line.height();
      if (line.leading() < 0) height += std::ceil(line.leading());
    });
    layout->endLayout();
    QTextBlock(block).setLineCount(block.isVisible() ? layout->lineCount() : 0);
    if (doc->lineCount() != linesBefore)
      emit const_cast<DocumentLayout*>(this)->documentSizeChanged(documentSize());
  }

  const TMemo& view_;
};

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
  // Before the view places its scroll bars and gives its layout a width.
  auto* doc = new QTextDocument(this);
  doc->setDocumentLayout(new DocumentLayout(doc, *this));
  doc->documentLayout()->setPaintDevice(viewport());
  doc->setDefaultFont(font());
  setDocument(doc);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Setting the wrap mode gives the document layout the viewport's width now that the scroll
  // bars are placed; from here on the view passes every new width on, so the viewport's width
  // is always the one its paragraphs are broken at.
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setTabChangesFocus(false);
  setUndoRedoEnabled(true);
  // A window being resized by the pointer changes width many times a second: the lines are laid
  // out again once it rests.
  relayout_.setSingleShot(true);
  relayout_.setInterval(100);
  connect(&relayout_, &QTimer::timeout, this, [this] { startLayout(snapshot_.isNull() ? document()->toRawText() : snapshot_); });
  connect(document(), &QTextDocument::contentsChanged, this, [this] { forgetText(); });
  SetFont(font_);
  SetColor(color_);
  setTabStops();
}

TMemo::~TMemo() {
  job_.reset();
  dropped_.clear();
}

void TMemo::SetFont(const TFont& font) {
  font_ = font;
  setFont(toQFont(font));
  QPalette p = palette();
  p.setColor(QPalette::Text, toQColor(font.Color));
  setPalette(p);
  invalidateLines();
}

void TMemo::SetColor(TColor color) {
  color_ = color;
  QPalette p = palette();
  p.setColor(QPalette::Base, toQColor(color));
  setPalette(p);
}

// A tab stop every eight average character widths of the view's font, as the platform's edit
// control sets them (Qt's own are 80 pixels apart whatever the font), so the columns of a
// document keep together.
void TMemo::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange) setTabStops();
}

void TMemo::setTabStops() {
  setTabStopDistance(kTabStopColumns * QFontMetricsF(font()).averageCharWidth());
  invalidateLines();
}

void TMemo::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  if (event->size().width() != event->oldSize().width()) invalidateLines();
}

// The same text at another width or in another font: the lines are laid out again in the
// background, from the copy of the text when it is still held.
void TMemo::invalidateLines() {
  map_.reset();
  if (job_) {
    job_->cancel();
    dropped_.push_back(std::move(job_));
  }
  if (document()->characterCount() > kPieceCharacters) relayout_.start();
}

void TMemo::forgetText() {
  map_.reset();
  snapshot_.clear();
  relayout_.stop();
  if (job_) {
    job_->cancel();
    dropped_.push_back(std::move(job_));
  }
}

void TMemo::startLayout(QString text) const {
  relayout_.stop();
  if (job_) {
    job_->cancel();
    dropped_.push_back(std::move(job_));
  }
  std::erase_if(dropped_, [](const std::unique_ptr<LineJob>& job) { return !job->running(); });
  auto* self = const_cast<TMemo*>(this);
  const int generation = ++generation_;
  job_ = std::make_unique<LineJob>(std::move(text), settingsOf(*this), [self, generation] {
    QMetaObject::invokeMethod(self, [self, generation] { self->adoptLayout(generation); }, Qt::QueuedConnection);
  });
}

// The background work has laid out every paragraph: its lines become the list, and the copy of
// the text is let go.
void TMemo::adoptLayout(int generation) const {
  if (!job_ || generation != generation_) return;
  std::unique_ptr<LineMap> map = job_->take();
  job_.reset();
  snapshot_.clear();
  if (map && map->paragraphs() == document()->blockCount() && map->settings == settingsOf(*this))
    map_ = std::move(map);
}

const TMemo::LineMap& TMemo::lineMap() const {
  flushPending();
  const LayoutSettings settings = settingsOf(*this);
  if (map_ && map_->settings == settings) return *map_;
  map_.reset();
  if (!job_ || !(job_->settings() == settings)) startLayout(snapshot_.isNull() ? document()->toRawText() : snapshot_);
  map_ = job_->take();
  job_.reset();
  snapshot_.clear();
  // A copy of the text that the document split into other paragraphs than it did (a line
  // added with a carriage return in it) is laid out again from the document's own text.
  if (!map_ || map_->paragraphs() != document()->blockCount()) {
    startLayout(document()->toRawText());
    map_ = job_->take();
    job_.reset();
  }
  return *map_;
}

int TMemoLines::Count() const { return memo_.lineMap().count; }

std::string TMemoLines::operator[](int index) const {
  const TMemo::LineMap& map = memo_.lineMap();
  if (index < 0 || index >= map.count) return {};
  const int paragraph = int(std::upper_bound(map.firstLine.begin(), map.firstLine.end(), index) - map.firstLine.begin()) - 1;
  const QString text = memo_.document()->findBlockByNumber(paragraph).text();
  return toUtf8(map.lineOf(text, paragraph, index).toString());
}

void TMemoLines::ForEach(const std::function<void(std::string_view line)>& visit) const {
  const TMemo::LineMap& map = memo_.lineMap();
  int line = 0;
  int paragraph = 0;
  for (QTextBlock block = memo_.document()->begin(); block.isValid() && line < map.count;
       block = block.next(), ++paragraph) {
    const QString text = block.text();
    const int end = std::min(map.firstLine[std::size_t(paragraph) + 1], map.count);
    for (; line < end; ++line) visit(toUtf8(map.lineOf(text, paragraph, line).toString()));
  }
}

void TMemoLines::Add(std::string_view line) {
  QString& pending = memo_.pending_;
  if (pending.isEmpty() && memo_.document()->lastBlock().length() > 1)
    pending += QLatin1Char('\n');  // the last line typed was not ended
  pending += fromUtf8(line);
  pending += QLatin1Char('\n');
  if (memo_.updateDepth_ == 0) memo_.flushPending();
}

void TMemoLines::Clear() {
  memo_.pending_.clear();
  memo_.clear();
}

void TMemoLines::Reserve(std::size_t characters) {
  QString& pending = memo_.pending_;
  pending.reserve(pending.size() + qsizetype(characters) + 1);
}

void TMemoLines::BeginUpdate() {
  if (memo_.updateDepth_++ == 0) memo_.setUpdatesEnabled(false);
}

void TMemoLines::EndUpdate() {
  if (memo_.updateDepth_ > 0 && --memo_.updateDepth_ == 0) {
    memo_.flushPending();
    memo_.setUpdatesEnabled(true);
  }
}

// Lines added between begin-update and end-update go into the document in one insertion, which
// is what keeps filling a long document fast. Text put into an empty document is the
// document's text as it stands, so it is the copy the background layout starts from at once.
// A first fill is not recorded for undo: a long document would keep two undo steps per line,
// and undoing the fill would empty the window.
void TMemo::flushPending() const {
  if (pending_.isEmpty()) return;
  auto* self = const_cast<TMemo*>(this);
  QString text;
  text.swap(self->pending_);
  QTextDocument* doc = self->document();
  const bool fresh = doc->isEmpty() && !doc->isUndoAvailable() && !doc->isRedoAvailable();
  if (fresh) doc->setUndoRedoEnabled(false);
  QTextCursor cursor(doc);
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  if (fresh) doc->setUndoRedoEnabled(true);
  if (fresh && text.size() > kPieceCharacters) {
    snapshot_ = text;
    startLayout(std::move(text));
  }
}
