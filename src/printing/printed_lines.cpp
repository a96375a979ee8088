#include "printed_lines.h"

#include <algorithm>

namespace {

bool isBlank(QChar c) { return c.isSpace(); }

// The end of the text from `start` without the blanks that close it.
int endWithoutBlanks(const QString& text, int start) {
  int end = int(text.size());
  while (end > start && isBlank(text[end - 1])) --end;
  return end;
}

// The largest of `ends` (ascending) for which the piece from `start` fits; -1 when none does.
// A longer piece is never narrower, so the ends are searched by halves.
int lastFitting(const QString& text, int start, const std::vector<int>& ends, int width,
                const std::function<int(const QString&)>& measure) {
  int low = 0;
  int high = int(ends.size()) - 1;
  int found = -1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const int end = ends[std::size_t(mid)];
    if (measure(text.mid(start, end - start)) <= width) {
      found = end;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return found;
}

// Where the piece from `start` may end inside a word: after each character, never between the
// two halves of a character outside the basic plane.
std::vector<int> characterEnds(const QString& text, int start, int end) {
  std::vector<int> ends;
  for (int i = start + 1; i <= end; ++i)
    if (i == end || !text[i].isLowSurrogate()) ends.push_back(i);
  return ends;
}

// A run of characters between blanks: [begin, end), and the estimated width of it with the
// blanks before it.
struct Word {
  int begin;
  int end;
  int width;
};

}  // namespace

TLineBreaker::TLineBreaker(Measure measure) : measure_(std::move(measure)) {}

int TLineBreaker::estimate(const QString& text, int from, int to) {
  int sum = 0;
  for (int i = from; i < to; ++i) {
    const char16_t c = text[i].unicode();
    auto known = widths_.find(c);
    if (known == widths_.end()) {
      known = widths_.emplace(c, measure_(QString(QChar(c)))).first;
      widest_ = std::max(widest_, known->second);
    }
    sum += known->second;
  }
  return sum;
}

// The words' widths are estimated from their characters' widths, each character measured once
// a run, and their sum tells where a printed line ends. A line that fits by that sum with two of
// the widest characters to spare is taken as it is; otherwise it is measured, and shortened by a
// word while it is too wide (a sum can differ from the whole by kerning or a tab's stop). So a
// long line costs at most about one measurement of its own length.
std::vector<int> TLineBreaker::Breaks(const QString& text, int width) {
  std::vector<int> breaks;
  const int end = endWithoutBlanks(text, 0);
  if (end == 0) return breaks;
  // By its characters' widths a line that fits with two of the widest to spare certainly fits,
  // and one far wider than the page certainly does not: neither is measured whole.
  const int estimated = estimate(text, 0, end);
  if (estimated <= width - 2 * widest_) return breaks;
  if (estimated <= width + width / 4 && measure_(text.left(end)) <= width) return breaks;

  std::vector<Word> words;
  for (int i = 0, after = 0; i < end; after = i) {
    while (i < end && isBlank(text[i])) ++i;
    const int begin = i;
    while (i < end && !isBlank(text[i])) ++i;
    words.push_back({begin, i, estimate(text, after, i)});
  }
  const std::size_t count = words.size();
  int start = 0;      // where the printed line begins
  std::size_t w = 0;  // the word it begins in
  for (;;) {
    std::size_t last = w;  // the last word of the printed line
    int sum = estimate(text, start, words[w].end);
    while (last + 1 < count && sum + words[last + 1].width <= width) sum += words[++last].width;
    bool fits = sum <= width - 2 * widest_ || measure_(text.mid(start, words[last].end - start)) <= width;
    while (!fits && last > w) fits = measure_(text.mid(start, words[--last].end - start)) <= width;
    if (fits) {
      if (last + 1 == count) break;
      w = last + 1;
      start = words[w].begin;
      breaks.push_back(start);
      continue;
    }
    // The word alone is wider than the page: as much of it as fits, at least one character.
    const std::vector<int> ends = characterEnds(text, start, words[w].end);
    int next = lastFitting(text, start, ends, width, measure_);
    if (next < 0) next = ends.front();
    if (next == words[w].end) {  // its last character, wider than the page
      if (++w == count) break;
      next = words[w].begin;
    }
    breaks.push_back(next);
    start = next;
  }
  return breaks;
}

std::vector<int> BreakPoints(const QString& text, int width,
                             const std::function<int(const QString&)>& measure) {
  return TLineBreaker(measure).Breaks(text, width);
}

TPrintedLines::TPrintedLines(int count, LineSource line, const Measure& measure, int width)
    : line_(std::move(line)) {
  TLineBreaker breaker(measure);
  int printed = 0;
  for (int i = 0; i < count; ++i) {
    std::vector<int> breaks = breaker.Breaks(line_(i), width);
    const int pieces = 1 + int(breaks.size());
    if (!breaks.empty()) broken_.push_back({i, printed, std::move(breaks)});
    printed += pieces;
  }
  count_ = printed;
}

QString TPrintedLines::operator[](int index) const {
  if (index < 0 || index >= count_) return {};
  const auto after = std::upper_bound(broken_.begin(), broken_.end(), index,
                                      [](int i, const Broken& b) { return i < b.firstPrinted; });
  if (after == broken_.begin()) return line_(index);
  const Broken& b = *(after - 1);
  const int piece = index - b.firstPrinted;
  const int pieces = 1 + int(b.breaks.size());
  if (piece >= pieces) return line_(b.line + 1 + (piece - pieces));
  const QString text = line_(b.line);
  const int from = piece == 0 ? 0 : b.breaks[std::size_t(piece - 1)];
  const int to = piece + 1 < pieces ? b.breaks[std::size_t(piece)] : int(text.size());
  return text.mid(from, to - from);
}
