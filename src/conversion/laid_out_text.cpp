#include "laid_out_text.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "byte_copy.h"
#include "laid_out_pages.h"

namespace {

// std::lround, without its library call: every run of a line asks for one.
long nearest(double value) {
  const long whole = static_cast<long>(value);
  const double rest = value - static_cast<double>(whole);
  return rest >= 0.5 ? whole + 1 : rest <= -0.5 ? whole - 1 : whole;
}

// The columns of a run's text: one a character (a byte that continues none), as the layout's
// fixed-pitch measure counts them; eight bytes at a time, since most runs are a word or two.
std::size_t columnsOf(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u, kLowBits = 0x0101010101010101u;
  std::size_t continuations = 0, at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t bytes;
    std::memcpy(&bytes, text.data() + at, 8);
    // A continuation byte is 10xxxxxx: its top bit set and the next one clear.
    const std::uint64_t marks = bytes & ~(bytes << 1) & kHighBits;
    if (marks != 0) continuations += static_cast<std::size_t>(((marks >> 7) * kLowBits) >> 56);
  }
  for (; at < text.size(); ++at) continuations += (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  return text.size() - continuations;
}

// The text as it is written: bytes put straight into a block and handed to the sink in large
// pieces, since a string's append (a call each) costs more than the few bytes of a word.
class TextOut {
 public:
  explicit TextOut(const DataSink& sink) : sink_(sink), bytes_(2 * kPieceSize) {}

  // The place to write `count` bytes at; `wrote` then says where the writing ended.
  char* room(char* at, std::size_t count) {
    if (static_cast<std::size_t>(bytes_.data() + bytes_.size() - at) >= count) return at;
    const std::size_t used = static_cast<std::size_t>(at - bytes_.data());
    bytes_.resize(std::max(2 * bytes_.size(), used + count));
    return bytes_.data() + used;
  }
  char* start() { return bytes_.data() + used_; }
  // The bytes up to `end` are written: handed over when enough have gathered. Where the next go.
  char* wrote(char* end) {
    used_ = static_cast<std::size_t>(end - bytes_.data());
    if (used_ >= kPieceSize) flush();
    return start();
  }
  void flush() {
    if (used_ > 0) sink_(std::string_view(bytes_.data(), used_));
    used_ = 0;
  }

 private:
  static constexpr std::size_t kPieceSize = 256 * 1024;
  const DataSink& sink_;
  std::vector<char> bytes_;
  std::size_t used_ = 0;
};

char* appendLineEnd(TextOut& out, char* at) {
  at = out.room(at, kTextLineEnd.size());
  std::memcpy(at, kTextLineEnd.data(), kTextLineEnd.size());
  return at + kTextLineEnd.size();
}

// The line of runs as text: each run at its column, blanks before it.
char* appendLine(TextOut& out, char* at, const PlacedLine& line, const PageFrame& frame) {
  const double origin = frame.columnX(0), pitch = frame.pitch();
  std::size_t column = 0;
  for (const PlacedRun& run : line.runs) {
    const long start = nearest((run.x - origin) / pitch);
    const std::size_t blanks = start > static_cast<long>(column) ? static_cast<std::size_t>(start) - column : 0;
    at = copyBytes(fillBlanks(out.room(at, blanks + run.text.size() + 16), blanks), run.text);
    // A padded blank is one character here; the next run's column brings the rest.
    column += blanks + columnsOf(run.text);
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
    if (number > 0) {
      at = out.room(at, 1);
      *at++ = '\f';
    }
    int row = 0;
    for (const PlacedLine& line : page.lines) {
      for (; row < line.row; ++row) at = appendLineEnd(out, at);
      at = out.wrote(appendLine(out, at, line, frame));
      ++row;
    }
    ++number;
    if (options.pageLaidOut) options.pageLaidOut(number);
  }
  out.wrote(at);
  out.flush();
}
