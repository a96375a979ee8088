#include "memo.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QMimeData>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "line_layout.h"
#include "utf8.h"
#include "qtfont.h"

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
    // Qt asks for a paragraph's place through a const function; the size it then tells of is
    // the layout's own signal.
    if (doc->lineCount() != linesBefore)
      emit const_cast<DocumentLayout*>(this)->documentSizeChanged(documentSize());
  }

  const TMemo& view_;
};

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Where the display block that starts `text`, which is longer than one, ends: after the last
// blank of the block's second half, which is where a wrap may end a line too; else at the
// block's length, moved back so that no character is parted from its second UTF-16 unit or from
// its combining marks.
qsizetype displayBlockEnd(QStringView text) {
  for (qsizetype end = kDisplayBlockCharacters; end > kDisplayBlockCharacters / 2; --end)
    if (isBlank(text[end - 1]) && !isBlank(text[end])) return end;
  qsizetype end = kDisplayBlockCharacters;
  while (end > 1 && (text[end].isLowSurrogate() || text[end].isMark())) --end;
  return end;
}

// Appends to `text` the display blocks of `paragraph` while more than a block of it is left,
// each ended by a line break; returns what is left, at most a block.
QStringView appendWholeBlocks(QString& text, QStringView paragraph) {
  while (paragraph.size() > kDisplayBlockCharacters) {
    const qsizetype end = displayBlockEnd(paragraph);
    text += paragraph.first(end);
    text += QLatin1Char('\n');
    paragraph = paragraph.sliced(end);
  }
  return paragraph;
}

// Appends the paragraph `line` to `text`, a long one in display blocks, and decoded a stretch at
// a time, so that it is not held twice on its way in.
void appendParagraph(QString& text, std::string_view line) {
  const auto stretch = std::size_t(kDisplayBlockCharacters);
  if (line.size() <= stretch) {
    text += fromUtf8(line);
    return;
  }
  QString rest;
  for (std::size_t from = 0; from < line.size();) {
    // A stretch of bytes holds at most as many UTF-16 units; it ends before a character does.
    std::size_t to = std::min(line.size(), from + stretch);
    while (to > from && to < line.size() && (static_cast<unsigned char>(line[to]) & 0xC0) == 0x80) --to;
    if (to == from) to = std::min(line.size(), from + stretch);
    rest += fromUtf8(line.substr(from, to - from));
    from = to;
    rest = appendWholeBlocks(text, rest).toString();
  }
  text += rest;
}

// A line end of text put into the view, as its cursor takes one.
bool isLineEnd(QChar c) { return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator; }

// Whether a paragraph of `text` is longer than a display block.
bool hasLongParagraph(QStringView text) {
  qsizetype length = 0;
  for (const QChar c : text)
    if (isLineEnd(c))
      length = 0;
    else if (++length > kDisplayBlockCharacters)
      return true;
  return false;
}

// `text` with each paragraph longer than a display block in display blocks.
QString inDisplayBlocks(QStringView text) {
  QString blocks;
  blocks.reserve(text.size() + text.size() / (kDisplayBlockCharacters / 2) + 1);
  while (!text.isEmpty()) {
    qsizetype end = 0;
    while (end < text.size() && !isLineEnd(text[end])) ++end;
    blocks += appendWholeBlocks(blocks, text.first(end));
    if (end < text.size()) blocks += text[end++];
    text = text.sliced(end);
  }
  return blocks;
}

}  // namespace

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

// Cancelled work ends on its own threads, after the paragraph at hand; it is kept until then.
void TMemo::dropJob() {
  if (!job_) return;
  job_->cancel();
  dropped_.push_back(std::move(job_));
}

// Text pasted or dropped into the view: a long paragraph in it goes in as display blocks too, in
// one step for undo.
void TMemo::insertFromMimeData(const QMimeData* source) {
  if (source->hasText()) {
    const QString text = source->text();
    if (hasLongParagraph(text)) {
      displayBlocks_ = true;
      insertPlainText(inDisplayBlocks(text));
      return;
    }
  }
  QPlainTextEdit::insertFromMimeData(source);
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
  dropJob();
  if (document()->characterCount() > kPieceCharacters) relayout_.start();
}

void TMemo::forgetText() {
  map_.reset();
  snapshot_.clear();
  relayout_.stop();
  dropJob();
}

void TMemo::startLayout(QString text) {
  relayout_.stop();
  dropJob();
  std::erase_if(dropped_, [](const std::unique_ptr<LineJob>& job) { return !job->running(); });
  const int generation = ++generation_;
  job_ = std::make_unique<LineJob>(std::move(text), settingsOf(*this), [this, generation] {
    QMetaObject::invokeMethod(this, [this, generation] { adoptLayout(generation); }, Qt::QueuedConnection);
  });
}

// The background work has laid out every paragraph: its lines become the list, and the copy of
// the text is let go.
void TMemo::adoptLayout(int generation) {
  if (!job_ || generation != generation_) return;
  std::unique_ptr<LineMap> map = job_->take();
  job_.reset();
  snapshot_.clear();
  if (map && map->paragraphs() == document()->blockCount() && map->settings == settingsOf(*this)) {
    map_ = std::move(map);
    countBlockLines();
  }
}

// Qt counts a paragraph it has not laid out yet as one display line, and the view's scroll bar
// spans the lines it counts. Display blocks are hundreds of lines each: they, and the other long
// paragraphs of a view that holds any, take their count from the map, so that the scroll bar
// spans the whole text from the start instead of growing as each block is shown.
void TMemo::countBlockLines() {
  if (!displayBlocks_) return;
  QTextDocument* doc = document();
  const int before = doc->lineCount();
  std::size_t paragraph = 0;
  for (QTextBlock block = doc->begin(); block.isValid() && paragraph + 1 < map_->firstLine.size();
       block = block.next(), ++paragraph)
    if (block.length() > kWordReach && block.isVisible() && block.layout()->lineCount() == 0)
      block.setLineCount(map_->firstLine[paragraph + 1] - map_->firstLine[paragraph]);
  QAbstractTextDocumentLayout* layout = doc->documentLayout();
  if (doc->lineCount() != before) emit layout->documentSizeChanged(layout->documentSize());
}

const LineMap& TMemo::lineMap() {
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
  countBlockLines();
  return *map_;
}

int TMemoLines::Count() const { return memo_.lineMap().count; }

std::string TMemoLines::operator[](int index) const {
  const LineMap& map = memo_.lineMap();
  if (index < 0 || index >= map.count) return {};
  const int paragraph = int(std::upper_bound(map.firstLine.begin(), map.firstLine.end(), index) - map.firstLine.begin()) - 1;
  const QString text = memo_.document()->findBlockByNumber(paragraph).text();
  return toUtf8(map.lineOf(text, paragraph, index).toString());
}

void TMemoLines::ForEach(const std::function<void(std::string_view line)>& visit) const {
  const LineMap& map = memo_.lineMap();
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
  if (line.size() > std::size_t(kDisplayBlockCharacters)) memo_.displayBlocks_ = true;
  appendParagraph(pending, line);
  pending += QLatin1Char('\n');
  if (memo_.updateDepth_ == 0) memo_.flushPending();
}

void TMemoLines::Clear() {
  memo_.pending_.clear();
  memo_.displayBlocks_ = false;
  memo_.clear();
}

// With a line break for each display block of a long paragraph, at least half a block long.
void TMemoLines::Reserve(std::size_t characters) {
  QString& pending = memo_.pending_;
  const qsizetype blocks = qsizetype(characters) / (kDisplayBlockCharacters / 2);
  pending.reserve(pending.size() + qsizetype(characters) + blocks + 1);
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
void TMemo::flushPending() {
  if (pending_.isEmpty()) return;
  QString text;
  text.swap(pending_);
  QTextDocument* doc = document();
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
