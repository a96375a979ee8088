#pragma once
// The lines a print draws. The view's display lines follow the window's width, which can be
// far wider than the paper: a display line wider than the page is broken into printed lines at
// word boundaries (at a character where one word alone is wider), measured in the printer's
// own font. A line that fits is printed as it is.
#include <QString>
#include <functional>
#include <unordered_map>
#include <vector>

// Where `text` breaks into pieces no wider than `width`, as measured by `measure`: the index at
// which each piece after the first begins; none when the text fits. Blanks at a break stay at
// the end of the piece before it, hanging past the edge as they do in the view, so the pieces
// together are the text.
std::vector<int> BreakPoints(const QString& text, int width,
                             const std::function<int(const QString&)>& measure);

// BreakPoints for the lines of one print, in one font: what it learnt of the characters'
// widths from one line serves the next.
class TLineBreaker {
 public:
  using Measure = std::function<int(const QString&)>;
  explicit TLineBreaker(Measure measure);
  std::vector<int> Breaks(const QString& text, int width);

 private:
  int estimate(const QString& text, int from, int to);
  Measure measure_;
  std::unordered_map<char16_t, int> widths_;
  int widest_ = 0;
};

class TPrintedLines {
 public:
  using LineSource = std::function<QString(int index)>;
  using Measure = std::function<int(const QString&)>;

  // Measures each of the `count` lines of `line` once. Only the lines that need breaking keep
  // their break points, so a long print holds little more than the view already does.
  TPrintedLines(int count, LineSource line, const Measure& measure, int width);

  int Count() const { return count_; }
  // Printed line `index`; past the last, empty text.
  QString operator[](int index) const;

 private:
  struct Broken {
    int line;          // the view's line
    int firstPrinted;  // the printed index of its first piece
    std::vector<int> breaks;
  };

  LineSource line_;
  std::vector<Broken> broken_;  // in the order of their lines
  int count_ = 0;
};
