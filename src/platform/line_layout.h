#pragma once
// The text view's display lines, found away from the user-interface thread: worker threads lay
// out a copy of the paragraphs exactly as the view's document layout would, and join their
// results into a map of where each paragraph's lines begin.
#include <QFont>
#include <QList>
#include <QString>
#include <QTextOption>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QPlainTextEdit;
class QTextLayout;
class QTextLine;

// A document this short is laid out when its lines are asked for; longer ones are cut into
// pieces of about this many characters, which worker threads take one at a time.
inline constexpr qsizetype kPieceCharacters = 32 * 1024;

// How far Qt's line breaking may look ahead for the end of a word before a line is broken
// in the middle of one: a paragraph no longer than this is always broken by Qt alone.
inline constexpr qsizetype kWordReach = 512;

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

// As the view's own document layout breaks a paragraph.
LayoutSettings settingsOf(const QPlainTextEdit& view);

// Lays out a begun layout of `text` in lines of `width`, handing each line to `placed`: the
// lines Qt gives in word-or-anywhere wrap, without the time Qt takes over a long paragraph
// without blanks.
void breakLines(QTextLayout& layout, const QString& text, qreal width, const std::function<void(QTextLine&)>& placed);

// Where each paragraph's display lines begin: paragraph b holds the lines firstLine[b] to
// firstLine[b + 1] - 1, and line i starts at character lineStart[i] of its paragraph and runs to
// the next line's start or the paragraph's end. Laid out for `settings`, and dropped when the
// text changes.
struct LineMap {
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

class OneLineTest;

// Lays out a copy of the text, paragraphs separated by line feeds or paragraph separators, on
// worker threads, one piece of the text at a time; `finished` is called on the thread that lays
// out the last piece. The thread that takes the result helps with the pieces left. Cancelled work
// ends after the paragraph at hand.
class LineJob {
 public:
  LineJob(QString text, LayoutSettings settings, std::function<void()> finished);
  ~LineJob();
  LineJob(const LineJob&) = delete;
  LineJob& operator=(const LineJob&) = delete;

  const LayoutSettings& settings() const { return settings_; }
  void cancel() { cancelled_ = true; }
  bool running() const { return running_ > 0; }

  // Waits for the pieces left, helping with them, and joins the result; nothing when cancelled.
  std::unique_ptr<LineMap> take();

 private:
  struct Piece {
    std::vector<int> lineCounts;  // of each paragraph that starts in the piece
    std::vector<int> lineStarts;  // of each of their lines
  };

  void work();
  void layOutPiece(std::size_t index, const QFont& font);
  int layOutParagraph(QStringView paragraph, const QFont& font, std::vector<int>& starts) const;

  const QString text_;
  const LayoutSettings settings_;
  const std::unique_ptr<const OneLineTest> oneLine_;
  std::vector<Piece> pieces_;
  std::function<void()> finished_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> done_{0};
  std::atomic<bool> cancelled_{false};
  std::atomic<int> running_{0};
  std::vector<std::thread> threads_;
};
