// The Quill reader's throughput on a generated document of 64 MB, in MB/s (10^6 bytes a second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "quill_generator.h"
#include "quill_reader.h"
#include "text_writer.h"

namespace {

constexpr std::uint64_t kBodyBytes = 64ull << 20;

// The document, written once for all cases and removed at exit.
class BenchDocument {
 public:
  BenchDocument() {
    name_ = (std::filesystem::temp_directory_path() / "plaintex-reader-bench_doc").string();
    std::ofstream out(name_, std::ios::binary | std::ios::trunc);
    QuillGeneratorOptions options;
    options.bodyBytes = kBodyBytes;
    writeQuillDocument(out, options);
    out.close();
    size_ = std::filesystem::file_size(name_);
  }
  ~BenchDocument() { std::remove(name_.c_str()); }
  const std::string& name() const { return name_; }
  double megabytes() const { return static_cast<double>(size_) / 1e6; }

 private:
  std::string name_;
  std::uintmax_t size_ = 0;
};

const BenchDocument& document() {
  static const BenchDocument instance;
  return instance;
}

void reportRate(benchmark::State& state) {
  state.counters["MB/s"] = benchmark::Counter(document().megabytes() * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

// What the document window gets: every line collected in a TQuillDocument.
void ConvertQuillFileCollectingLines(benchmark::State& state) {
  for (auto _ : state) {
    TQuillDocument result = ConvertQuillFile(document().name());
    if (!result.ErrorMessage.empty()) state.SkipWithError(result.ErrorMessage.c_str());
    benchmark::DoNotOptimize(result.Lines.data());
  }
  reportRate(state);
}
BENCHMARK(ConvertQuillFileCollectingLines)->Unit(benchmark::kMillisecond);

// The reader alone: the body loop handing each line to a consumer that only counts.
void ReaderStreamingLines(benchmark::State& state) {
  for (auto _ : state) {
    QuillReader reader(document().name());
    std::size_t lines = 0;
    if (!reader.readBody([&lines](std::string_view) { ++lines; }))
      state.SkipWithError(reader.document().ErrorMessage.c_str());
    benchmark::DoNotOptimize(lines);
  }
  reportRate(state);
}
BENCHMARK(ReaderStreamingLines)->Unit(benchmark::kMillisecond);

#ifndef _WIN32
// What plaintex-convert does: the lines streamed into the text writer, here onto /dev/null.
void ReaderIntoTextWriter(benchmark::State& state) {
  for (auto _ : state) {
    QuillReader reader(document().name());
    WriteTextFile("/dev/null", [&reader](const LineSink& sink) { reader.readBody(sink); });
  }
  reportRate(state);
}
BENCHMARK(ReaderIntoTextWriter)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
