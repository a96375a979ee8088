// The page layout of one paragraph of a word broken by soft hyphens everywhere ("ab" and a soft
// hyphen, over and over: a line may break after any "ab"), 4 KB to 256 KB long: the laid-out
// text, the html with a tab after it (whose blanks the layout counts) and the pages the PDF is
// drawn from, each against the paragraph's length. Each line looks at each place it may break at
// once, so that the time grows with the paragraph's length alone (Google Benchmark's fitted
// complexity says O(N)); a 64 KB paragraph takes milliseconds, not minutes.
#include <benchmark/benchmark.h>

#include <string>

#include "html_writer.h"
#include "laid_out_pages.h"
#include "laid_out_text.h"

#ifdef PLAINTEX_BENCH_PDF
#include "system_faces.h"
#endif

namespace {

// A document of one justified paragraph of `bytes` bytes of "ab" and soft hyphens, and a tab
// after them when `tab` says so.
QuillDocument softHyphens(std::size_t bytes, bool tab) {
  std::string text;
  while (text.size() < bytes) text += "ab\xC2\xAD";
  if (tab) text += "\tx";
  Paragraph paragraph;
  paragraph.Runs = {TextRun{std::move(text), 0}};
  paragraph.Format = ParagraphFormat{9, 14, 72, Alignment::Justified, -1};
  QuillDocument document;
  document.Header.Runs = {TextRun{"Soft hyphens", 0}};
  document.Footer.Runs = {TextRun{"Page nnn", 0}};
  document.Paragraphs = {std::move(paragraph)};
  return document;
}

template <typename Write>
void writeDocument(benchmark::State& state, bool tab, Write write) {
  const QuillDocument document = softHyphens(static_cast<std::size_t>(state.range(0)), tab);
  std::size_t written = 0;
  for (auto _ : state) {
    written = 0;
    write(document, FormatOptions{}, [&written](std::string_view bytes) { written += bytes.size(); });
    benchmark::DoNotOptimize(written);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void LaidOutText(benchmark::State& state) { writeDocument(state, false, WriteLaidOutText); }
void HtmlWithTab(benchmark::State& state) { writeDocument(state, true, WriteHtml); }

// The pages as the PDF and the printed pages take them, in the fixed-pitch face.
void Pages(benchmark::State& state) {
  const QuillDocument document = softHyphens(static_cast<std::size_t>(state.range(0)), false);
  const PageFrame frame(Paper::A4, document);
  const FixedPitchMeasure measure(frame.pitch());
  for (auto _ : state) {
    PageLayouter pages(document, frame, measure);
    std::size_t lines = 0;
    for (LaidOutPage page; pages.nextPage(page);) lines += page.lines.size();
    benchmark::DoNotOptimize(lines);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

#define SIZES RangeMultiplier(4)->Range(4 << 10, 256 << 10)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond)
BENCHMARK(LaidOutText)->SIZES;
BENCHMARK(HtmlWithTab)->SIZES;
BENCHMARK(Pages)->SIZES;

#ifdef PLAINTEX_BENCH_PDF
// The whole PDF: the layout, Qt's drawing and the embedded face.
void Pdf(benchmark::State& state) { writeDocument(state, false, WritePdf); }
BENCHMARK(Pdf)->SIZES;
#endif

}  // namespace
