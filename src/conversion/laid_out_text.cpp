#include "laid_out_text.h"

#include <cmath>

#include "laid_out_pages.h"

namespace {

// The line of runs as text: each run at its column, blanks before it.
void appendLine(std::string& out, const PlacedLine& line, const PageFrame& frame, const TextMeasure& measure) {
  std::size_t column = 0;
  for (const PlacedRun& run : line.runs) {
    const long at = std::lround((run.x - frame.columnX(0)) / frame.pitch());
    if (at > static_cast<long>(column)) {
      out.append(static_cast<std::size_t>(at) - column, ' ');
      column = static_cast<std::size_t>(at);
    }
    out += run.text;
    // A padded blank is one character here; the next run's column brings the rest.
    column += static_cast<std::size_t>(std::lround(measure.width(run.text, run.style) / frame.pitch()));
  }
}

}  // namespace

void WriteLaidOutText(const QuillDocument& document, const FormatOptions& options, const DataSink& sink) {
  const PageFrame frame(options.paper, document);
  const FixedPitchMeasure measure(frame.pitch());
  PageLayouter pages(document, frame, measure, /*endlessPage=*/true);
  ByteBuffer buffer(sink);
  std::string& out = buffer.text();
  int number = 0;
  for (LaidOutPage page; pages.nextPage(page);) {
    if (number > 0) out += '\f';
    int row = 0;
    for (const PlacedLine& line : page.lines) {
      for (; row < line.row; ++row) out += kTextLineEnd;
      appendLine(out, line, frame, measure);
      out += kTextLineEnd;
      ++row;
      buffer.flushWhenFull();
    }
    ++number;
    if (options.pageLaidOut) options.pageLaidOut(number);
  }
  buffer.flush();
}
