#include "memo.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <algorithm>
#include <array>

#include "utf8.h"
#include "qtfont.h"

// Where each paragraph's display lines begin: paragraph b holds the lines
// firstLine[b] to firstLine[b + 1] - 1. Built once from the view's own layout and dropped when
// the text, the width or the font changes, so reading every line in turn stays linear.
struct TMemo::LineMap {
  std::vector<int> firstLine;
  int count = 0;
};

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setTabChangesFocus(false);
  setUndoRedoEnabled(true);
  connect(document(), &QTextDocument::contentsChanged, this, [this] { invalidateLines(); });
  SetFont(font_);
  SetColor(color_);
}

TMemo::~TMemo() = default;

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

void TMemo::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  if (event->size().width() != event->oldSize().width()) invalidateLines();
}

void TMemo::invalidateLines() { map_.reset(); }

namespace {

// Tells, without laying a paragraph out, that it certainly fits on one display line: the sum
// of its characters' widths, with room to spare, is within the view's width. Laying out every
// paragraph of a long document costs seconds; most short ones need no layout to be counted.
class OneLineTest {
 public:
  OneLineTest(const QFont& font, qreal available, qreal tabWidth) : metrics_(font) {
    available_ = available - 2 * metrics_.maxWidth();
    for (std::size_t c = 0; c < advances_.size(); ++c)
      advances_[c] = c == '\t' ? tabWidth : metrics_.horizontalAdvance(QChar(char16_t(c)));
  }

  bool fits(const QString& text) const {
    qreal width = 0;
    for (QChar c : text) {
      if (c.unicode() >= advances_.size()) return false;
      width += advances_[c.unicode()];
      if (width > available_) return false;
    }
    return true;
  }

 private:
  QFontMetricsF metrics_;
  qreal available_;
  std::array<qreal, 256> advances_;
};

}  // namespace

const TMemo::LineMap& TMemo::lineMap() const {
  flushPending();
  if (map_) return *map_;
  auto map = std::make_unique<LineMap>();
  QTextDocument* doc = document();
  QAbstractTextDocumentLayout* layout = doc->documentLayout();
  // The view lays its text out at the width of its viewport, less the document's margins.
  const qreal available = viewport()->width() - 2 * doc->documentMargin();
  const OneLineTest oneLine(doc->defaultFont(), available, tabStopDistance());
  map->firstLine.reserve(std::size_t(doc->blockCount()) + 1);
  int line = 0;
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    map->firstLine.push_back(line);
    int count = block.layout()->lineCount();
    if (count == 0 && !oneLine.fits(block.text())) {
      // Asking for the block's rectangle lays it out at the view's current width.
      layout->blockBoundingRect(block);
      count = block.layout()->lineCount();
    }
    line += std::max(1, count);
  }
  map->firstLine.push_back(line);
  // No final empty line after a closing line break, and an empty view has no lines.
  const QTextBlock last = doc->lastBlock();
  if (last.length() <= 1) line -= 1;
  map->count = std::max(0, line);
  map_ = std::move(map);
  return *map_;
}

int TMemoLines::Count() const { return memo_.lineMap().count; }

std::string TMemoLines::operator[](int index) const {
  const TMemo::LineMap& map = memo_.lineMap();
  if (index < 0 || index >= map.count) return {};
  const auto it = std::upper_bound(map.firstLine.begin(), map.firstLine.end(), index);
  const int blockNumber = int(it - map.firstLine.begin()) - 1;
  const QTextBlock block = memo_.document()->findBlockByNumber(blockNumber);
  const int lineInBlock = index - map.firstLine[std::size_t(blockNumber)];
  const QTextLayout* layout = block.layout();
  QString text = block.text();
  if (layout->lineCount() > 1) {
    const QTextLine line = layout->lineAt(lineInBlock);
    text = text.mid(line.textStart(), line.textLength());
  }
  return toUtf8(text);
}

void TMemoLines::Add(std::string_view line) {
  QString& pending = memo_.pending_;
  if (pending.isEmpty() && memo_.document()->lastBlock().length() > 1)
    pending += QLatin1Char('\n');  // the last line typed was not ended
  pending += fromUtf8(line);
  pending += QLatin1Char('\n');
  if (memo_.updateDepth_ == 0) memo_.flushPending();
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
// is what keeps filling a long document fast.
void TMemo::flushPending() const {
  if (pending_.isEmpty()) return;
  auto* self = const_cast<TMemo*>(this);
  QString text;
  text.swap(self->pending_);
  QTextCursor cursor(self->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
}
