/*
 * Lays a document out as pages for viewing and answers questions about the words on them: where
 * they lie, what text a selection holds, where a phrase occurs, which line of the text a placed
 * line belongs to. One layouter, ahead_, runs forward through the document in time slices and
 * leaves a restart point and a text line count for each page in starts_. The pages themselves stay
 * only in the short list recent_; page() lays a dropped one out again with the second layouter,
 * again_, so the forward pass is not disturbed. Words, selection, search and line numbers all go
 * through page(), and places refer to pages by index.
 */
#include "view_pages.h"

#include <algorithm>
#include <cmath>

namespace {

// Pages kept at hand: the few a window shows at once, and those either side of them.
constexpr std::size_t kPagesAtHand = 8;
constexpr double kTouching = 0.01;  // points: two runs that meet

// Counts the lines of text that end on this page, headers and footers left out. A line of text
// wrapped over three placed lines counts once, on the page that holds its end.
int textLinesOf(const LaidOutPage& page) {
  return static_cast<int>(std::count_if(page.lines.begin(), page.lines.end(), [](const PlacedLine& line) {
    return line.paragraph != PlacedLine::kPageText && line.end == LineEnd::Text;
  }));
}

bool isPageText(const PlacedLine& line) { return line.paragraph == PlacedLine::kPageText; }

}  // namespace

// frame_ reads document_, fonts_ reads frame_, and both layouters take all three, so the members
// must be initialised in this order. C++ follows the order of declaration in the class, whatever
// this list says.
ViewPages::ViewPages(QuillDocument document, Paper paper)
    : document_(std::move(document)),
      frame_(paper, document_),
      fonts_(frame_, Face{}),
      ahead_(document_, frame_, fonts_.measure()),
      again_(document_, frame_, fonts_.measure()) {}

ViewPages::~ViewPages() = default;

void ViewPages::record(LaidOutPage page) {
  const int index = count();
  // textLines_ still excludes this page here, so it is the number of the page's first text line,
  // from 0: pages ending 40 and 38 lines start at 0 and 40. The empty PageStart is filled in by
  // layOutMore.
  starts_.push_back(Start{PageStart{}, textLines_});
  textLines_ += textLinesOf(page);
  recent_.emplace_front(index, std::move(page));
  if (recent_.size() > kPagesAtHand) recent_.pop_back();
}

bool ViewPages::layOutMore(std::chrono::nanoseconds budget) {
  const auto end = std::chrono::steady_clock::now() + budget;
  while (!complete_) {
    // Taken before nextPage moves the layouter on, since page() needs the point where this page
    // begins.
    const PageStart start = ahead_.nextStart();
    LaidOutPage page;
    if (!ahead_.nextPage(page)) {
      complete_ = true;
      break;
    }
    record(std::move(page));
    starts_.back().start = start;
    // The clock is read after a page is done, so even a budget of zero makes progress by one page.
    if (std::chrono::steady_clock::now() >= end) break;
  }
  return !complete_;
}

void ViewPages::layOutAll() {
  while (layOutMore(std::chrono::hours(1))) {
  }
}

// The index must be of a page already laid out; otherwise, at() throws. The reference stays good
// while the page is in recent_, and calls for other pages can push it out.
const LaidOutPage& ViewPages::page(int index) {
  const auto at = std::find_if(recent_.begin(), recent_.end(), [index](const auto& p) { return p.first == index; });
  if (at != recent_.end()) {
    recent_.splice(recent_.begin(), recent_, at);
    return recent_.front().second;
  }
  again_.restart(starts_.at(static_cast<std::size_t>(index)).start);
  LaidOutPage page;
  again_.nextPage(page);
  recent_.emplace_front(index, std::move(page));
  if (recent_.size() > kPagesAtHand) recent_.pop_back();
  return recent_.front().second;
}

// Each run's words at the places the layout measured them; a word that runs on into the next run
// (a change of style inside it) stays one word.
std::vector<PlacedWord> ViewPages::words(int pageIndex, int lineIndex) {
  const PlacedLine& line = page(pageIndex).lines.at(static_cast<std::size_t>(lineIndex));
  const TextMeasure& measure = fonts_.measure();
  std::vector<PlacedWord> words;
  bool open = false;  // the last word may go on
  double lastEnd = 0;
  for (const PlacedRun& run : line.runs) {
    const std::string_view text = run.text;
    if (std::abs(run.x - lastEnd) > kTouching) open = false;
    for (std::size_t start = 0; start < text.size();) {
      if (text[start] == ' ') {
        open = false;
        ++start;
        continue;
      }
      std::size_t end = text.find(' ', start);
      if (end == std::string_view::npos) end = text.size();
      // Measured from the run's start, blanks included, as paintWords does, so that the places
      // agree with the drawing.
      const double left = run.x + (start == 0 ? 0 : measure.width(text.substr(0, start), run.style));
      const double right = left + measure.width(text.substr(start, end - start), run.style);
      const QString word = QString::fromUtf8(text.data() + start, static_cast<qsizetype>(end - start));
      // With "re" in bold touching a plain "set it", the second run's first piece extends the
      // first word, giving "reset" and "it".
      if (open && start == 0) {
        words.back().right = right;
        words.back().text += word;
      } else {
        words.push_back(PlacedWord{left, right, word});
      }
      open = end == text.size();
      start = end;
    }
    lastEnd = run.x + run.width;
  }
  return words;
}

// Takes the places in either order, and covers only pages laid out so far.
QString ViewPages::text(WordPlace from, WordPlace to) {
  if (to < from) std::swap(from, to);
  QString out;
  QString separator;  // what goes between the last line taken and the next: nothing before the first
  for (int p = from.page; p <= to.page && p < count(); ++p) {
    const int lines = static_cast<int>(page(p).lines.size());
    const int firstLine = p == from.page ? from.line : 0;
    const int lastLine = p == to.page ? std::min(to.line, lines - 1) : lines - 1;
    for (int l = firstLine; l <= lastLine; ++l) {
      const PlacedLine line = page(p).lines.at(static_cast<std::size_t>(l));
      const bool endpoint = (p == from.page && l == from.line) || (p == to.page && l == to.line);
      // Headers and footers between the two ends would interrupt the running text; one is taken
      // only when the selection starts or ends on it.
      if (isPageText(line) && !endpoint) continue;
      std::vector<PlacedWord> all = words(p, l);
      const int first = p == from.page && l == from.line ? from.word : 0;
      const int last = p == to.page && l == to.line ? std::min(to.word, static_cast<int>(all.size()) - 1)
                                                    : static_cast<int>(all.size()) - 1;
      QStringList taken;
      for (int w = first; w <= last; ++w) taken << all[static_cast<std::size_t>(w)].text;
      const bool wholeEnd = last == static_cast<int>(all.size()) - 1;
      out += separator;
      QString piece = taken.join(QLatin1Char(' '));
      // A header or footer is a line of its own; the body's lines join as the text has them.
      LineEnd end = isPageText(line) ? LineEnd::Text : line.end;
      // A selection that stops short of the line's last word keeps a hyphen its own last word ends
      // in.
      if (!wholeEnd) end = LineEnd::Blank;
      // "exam-" followed by "ple" comes out as "example": the hyphen goes and the separator is
      // empty.
      if (end == LineEnd::Hyphen && piece.endsWith(QLatin1Char('-'))) piece.chop(1);
      out += piece;
      switch (end) {
        case LineEnd::Text: separator = QStringLiteral("\n"); break;
        case LineEnd::Blank: separator = QStringLiteral(" "); break;
        case LineEnd::Hyphen:
        case LineEnd::InWord: separator = QString(); break;
      }
    }
  }
  if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n'))) out += QLatin1Char('\n');
  return out;
}

// Leaves both places untouched and returns false when there is no body line. A body line without
// words gives word 0.
bool ViewPages::wholeBody(WordPlace& first, WordPlace& last) {
  layOutAll();
  bool any = false;
  for (int p = 0; p < count(); ++p) {
    const std::vector<PlacedLine>& lines = page(p).lines;
    for (int l = 0; l < static_cast<int>(lines.size()); ++l) {
      if (isPageText(page(p).lines[static_cast<std::size_t>(l)])) continue;
      const int n = static_cast<int>(words(p, l).size());
      if (!any) first = WordPlace{p, l, 0};
      any = true;
      last = WordPlace{p, l, std::max(n - 1, 0)};
    }
  }
  return any;
}

std::optional<std::pair<WordPlace, WordPlace>> ViewPages::find(const QString& needle,
                                                              std::optional<WordPlace> after) {
  const QString wanted = needle.simplified();
  if (wanted.isEmpty()) return std::nullopt;
  layOutAll();
  const int pages = count();
  const int startPage = after ? after->page : 0;
  // Every page once from the one of `after`, then that page again up to `after`.
  for (int step = 0; step <= pages; ++step) {
    // With five pages and `after` on page 3, the order is 3, 4, 0, 1, 2, 3.
    const int p = (startPage + step) % pages;
    const int lines = static_cast<int>(page(p).lines.size());
    for (int l = 0; l < lines; ++l) {
      const std::vector<PlacedWord> all = words(p, l);
      QString joined;
      std::vector<int> wordAt;  // the word each character of `joined` belongs to
      for (int w = 0; w < static_cast<int>(all.size()); ++w) {
        if (w > 0) {
          joined += QLatin1Char(' ');
          // The blank counts as part of the word after it: "ab cd" gives 0, 0, 1, 1, 1. A match
          // never starts or ends on one, because simplified() trims the needle.
          wordAt.push_back(w);
        }
        joined += all[static_cast<std::size_t>(w)].text;
        wordAt.insert(wordAt.end(), static_cast<std::size_t>(all[static_cast<std::size_t>(w)].text.size()), w);
      }
      for (qsizetype at = joined.indexOf(wanted, 0, Qt::CaseInsensitive); at >= 0;
           at = joined.indexOf(wanted, at + 1, Qt::CaseInsensitive)) {
        const WordPlace hit{p, l, wordAt[static_cast<std::size_t>(at)]};
        const bool wrapped = step == pages;
        if (after && !wrapped && step == 0 && !(*after < hit)) continue;
        // A hit at `after` itself is accepted on the way round, so a sole match is found again.
        if (after && wrapped && !(hit <= *after)) continue;
        return std::make_pair(hit, WordPlace{p, l, wordAt[static_cast<std::size_t>(at + wanted.size() - 1)]});
      }
    }
  }
  return std::nullopt;
}

// Placed lines wrapped from one line of text share its number, since it rises only past a line
// that ends the text line.
int ViewPages::textLine(int pageIndex, int lineIndex) {
  int line = starts_.at(static_cast<std::size_t>(pageIndex)).textLine;
  const std::vector<PlacedLine>& lines = page(pageIndex).lines;
  for (int l = 0; l < lineIndex && l < static_cast<int>(lines.size()); ++l)
    if (!isPageText(lines[static_cast<std::size_t>(l)]) && lines[static_cast<std::size_t>(l)].end == LineEnd::Text)
      ++line;
  return line;
}

WordPlace ViewPages::placeOfTextLine(int wanted) {
  while (!complete_ && textLines_ <= wanted) layOutMore(std::chrono::milliseconds(50));
  // The last page whose first line is at or before the wanted one.
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), wanted,
                                      [](int line, const Start& start) { return line < start.textLine; });
  const int p = std::max(0, static_cast<int>(after - starts_.begin()) - 1);
  int line = starts_.at(static_cast<std::size_t>(p)).textLine;
  const std::vector<PlacedLine>& lines = page(p).lines;
  for (int l = 0; l < static_cast<int>(lines.size()); ++l) {
    const PlacedLine& placed = lines[static_cast<std::size_t>(l)];
    if (isPageText(placed)) continue;
    if (line >= wanted) return WordPlace{p, l, 0};
    if (placed.end == LineEnd::Text) ++line;
  }
  // Reached when the page's body lines end before the wanted one, as for a number past the
  // document's end: the top of that page.
  return WordPlace{p, 0, 0};
}
