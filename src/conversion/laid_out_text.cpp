#include "laid_out_text.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "byte_copy.h"
#include "laid_out_pages.h"

namespace {

// std::lround, without its library call: every run of a line asks for one.
long nearest(double value) {
  const long whole = static_cast<long>(value);
  const double rest = value - static_cast<double>(whole);
  return rest >= 0.5 ? whole + 1 : rest <= -0.5 ? whole - 1 : whole;
}

// The text as it is written: bytes put straight into a block and handed to the sink in large
// pieces, since a string's append (a call each) costs more than the few bytes of a word.
class TextOut {
 public:
  explicit TextOut(const DataSink& sink) : sink_(sink) {}

  // The place to write `count` bytes at; `wrote` then says where the writing ended. The block
  // grows as it must, uncleared (a short document's text takes little of it).
  char* room(char* at, std::size_t count) {
    const std::size_t used = static_cast<std::size_t>(at - bytes_.get());
    if (size_ - used >= count) return at;
    size_ = std::max(2 * size_, used + count);
    std::unique_ptr<char[]> grown = std::make_unique_for_overwrite<char[]>(size_);
    std::copy(bytes_.get(), at, grown.get());
    bytes_ = std::move(grown);
    return bytes_.get() + used;
  }
  char* start() { return bytes_.get() + used_; }
  // The bytes up to `end` are written: handed over when enough have gathered. Where the next go.
  char* wrote(char* end) {
    used_ = static_cast<std::size_t>(end - bytes_.get());
    if (used_ >= kPieceSize) flush();
    return start();
  }
  void flush() {
    if (used_ > 0) sink_(std::string_view(bytes_.get(), used_));
    used_ = 0;
  }

 private:
  static constexpr std::size_t kPieceSize = 256 * 1024;
  const DataSink& sink_;
  std::size_t size_ = 16 * 1024;
  std::unique_ptr<char[]> bytes_ = std::make_unique_for_overwrite<char[]>(size_);
  std::size_t used_ = 0;
};

char* appendLineEnd(TextOut& out, char* at) {
  at = out.room(at, kTextLineEnd.size());
  std::memcpy(at, kTextLineEnd.data(), kTextLineEnd.size());
  return at + kTextLineEnd.size();
}

// The line of runs as text: each run at its column, blanks before it.
char* appendLine(TextOut& out, char* at, const PlacedLine& line, const PageFrame& frame) {
  // Every run stands on a column, where the layout puts them in a fixed-pitch face, so that
  // multiplying by a column's share of a point rounds as dividing by its width would.
  const double origin = frame.columnX(0), perPoint = 1 / frame.pitch();
  std::size_t column = 0;
  for (const PlacedRun& run : line.runs) {
    const long start = nearest((run.x - origin) * perPoint);
    const std::size_t blanks = start > static_cast<long>(column) ? static_cast<std::size_t>(start) - column : 0;
    at = copyBytes(fillBlanks(out.room(at, blanks + run.text.size() + 16), blanks), run.text);
    // A run is as many columns as its width, but for a padded blank, which is one character
    // here: the next run's column brings the rest.
    column += blanks + (run.text == " " ? 1 : static_cast<std::size_t>(nearest(run.width * perPoint)));
  }
  return appendLineEnd(out, at);
}

}  // namespace

void WriteLaidOutText(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  const PageFrame frame(options.paper, document);
  const FixedPitchMeasure measure(frame.pitch());
  PageLayouter pages(document, frame, measure, /*endlessPage=*/true);
  TextOut out(sink);
  int number = 0;
  char* at = out.start();
  for (LaidOutPage page; pages.nextPage(page);) {
    // An endless page's slices follow each other as one page.
    const bool pageStarts = page.firstRow == 0;
    if (pageStarts && number > 0) {
      at = out.room(at, 1);
      *at++ = '\f';
    }
    int row = page.firstRow;
    for (const PlacedLine& line : page.lines) {
      for (; row < line.row; ++row) at = appendLineEnd(out, at);
      at = out.wrote(appendLine(out, at, line, frame));
      ++row;
    }
    if (pageStarts) ++number;
    if (options.pageLaidOut) options.pageLaidOut(number);
  }
  out.wrote(at);
  out.flush();
}
