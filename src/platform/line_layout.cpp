#include "line_layout.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <climits>
#include <optional>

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

namespace {

// A font of the same description that shares nothing with `font`. A font keeps the engines of
// the thread that used it last, so threads that share one would take them from each other on
// every paragraph.
QFont ownFont(const QFont& font) {
  QFont copy;
  if (copy.fromString(font.toString()) && copy == font) return copy;
  return font;
}

bool isParagraphEnd(QChar c) { return c == u'\n' || c == QChar::ParagraphSeparator; }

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

// The first paragraph end in text[from, to), or `to`.
qsizetype findParagraphEnd(QStringView text, qsizetype from, qsizetype to) {
  while (from < to && !isParagraphEnd(text[from])) ++from;
  return from;
}

}  // namespace

// The document's default text option and font, the width of the viewport (which the view gives
// its layout) less the margins on both sides and the room for a shown paragraph mark.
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

// Qt finds each line by first reading on to the end of the word it starts with, and breaks that
// word anywhere only when it is wider than the line: in a paragraph without blanks every line
// reads the whole rest of it, so a long one takes time quadratic in its length. Where the next
// place to end a line at a word lies beyond kWordReach, the line is broken anywhere first; when
// that line ends before the place, the word is wider than the line, and breaking anywhere is what
// Qt would have done. Otherwise the line is broken again as Qt breaks it.
void breakLines(QTextLayout& layout, const QString& text, qreal width, const std::function<void(QTextLine&)>& placed) {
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

LineJob::LineJob(QString text, LayoutSettings settings, std::function<void()> finished)
    : text_(std::move(text)),
      settings_(std::move(settings)),
      oneLine_(std::make_unique<const OneLineTest>(settings_)),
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

LineJob::~LineJob() {
  cancel();
  for (std::thread& thread : threads_) thread.join();
}

std::unique_ptr<LineMap> LineJob::take() {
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

void LineJob::work() {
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
void LineJob::layOutPiece(std::size_t index, const QFont& font) {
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
int LineJob::layOutParagraph(QStringView paragraph, const QFont& font, std::vector<int>& starts) const {
  if (oneLine_->fits(paragraph)) {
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
