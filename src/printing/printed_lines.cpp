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
// A longer piece is never narrower, so the ends are searched by halves: a few measurements a
// printed line, however long the display line.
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

// Where the piece from `start` may end: after each word that closes before `end`.
std::vector<int> wordEnds(const QString& text, int start, int end) {
  std::vector<int> ends;
  for (int i = start + 1; i < end; ++i)
    if (!isBlank(text[i - 1]) && isBlank(text[i])) ends.push_back(i);
  return ends;
}

// Where the piece from `start` may end inside a word: after each character, never between the
// two halves of a character outside the basic plane.
std::vector<int> characterEnds(const QString& text, int start, int end) {
  std::vector<int> ends;
  for (int i = start + 1; i <= end; ++i)
    if (i == end || !text[i].isLowSurrogate()) ends.push_back(i);
  return ends;
}

}  // namespace

std::vector<int> BreakPoints(const QString& text, int width,
                             const std::function<int(const QString&)>& measure) {
  std::vector<int> breaks;
  int start = 0;
  for (;;) {
    const int end = endWithoutBlanks(text, start);
    if (start == end || measure(text.mid(start, end - start)) <= width) break;
    int next = lastFitting(text, start, wordEnds(text, start, end), width, measure);
    if (next >= 0) {
      while (next < end && isBlank(text[next])) ++next;
    } else {
      const std::vector<int> ends = characterEnds(text, start, end);
      next = lastFitting(text, start, ends, width, measure);
      if (next < 0) next = ends.front();  // a character wider than the page prints alone
      if (next == end) break;               // that character was the last
    }
    breaks.push_back(next);
    start = next;
  }
  return breaks;
}

TPrintedLines::TPrintedLines(int count, LineSource line, const Measure& measure, int width)
    : line_(std::move(line)) {
  int printed = 0;
  for (int i = 0; i < count; ++i) {
    std::vector<int> breaks = BreakPoints(line_(i), width, measure);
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
