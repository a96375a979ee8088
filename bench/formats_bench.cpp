// The formatted documents from a generated document of 64 MB: the document reader and each
// writer in MB/s (10^6 bytes of the Quill file a second), and the batch converter's peak memory
// for odt and docx against the document's size (the writers hold the model; the goal is less
// than 4 times the document).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "docx_writer.h"
#include "html_writer.h"
#include "markdown_writer.h"
#include "odt_writer.h"
#include "quill_document.h"
#include "quill_generator.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFolder = fs::temp_directory_path() / "plaintex-formats-bench";

// A generated document of `megabytes` MiB of body, written once and removed at exit.
class BenchDocument {
 public:
  explicit BenchDocument(std::uint64_t megabytes) {
    fs::create_directories(kFolder);
    name_ = (kFolder / ("generated" + std::to_string(megabytes) + "_doc")).string();
    std::ofstream out(name_, std::ios::binary | std::ios::trunc);
    QuillGeneratorOptions options;
    options.bodyBytes = megabytes << 20;
    writeQuillDocument(out, options);
    out.close();
    size_ = fs::file_size(name_);
  }
  ~BenchDocument() { fs::remove(name_); }
  const std::string& name() const { return name_; }
  double megabytes() const { return static_cast<double>(size_) / 1e6; }

 private:
  std::string name_;
  std::uintmax_t size_ = 0;
};

const BenchDocument& document64() {
  static const BenchDocument instance(64);
  return instance;
}

const QuillDocument& model64() {
  static const QuillDocument model = ReadQuillDocument(document64().name()).Document;
  return model;
}

void reportRate(benchmark::State& state) {
  state.counters["MB/s"] = benchmark::Counter(document64().megabytes() * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

// The whole conversion as a user runs it: plaintex-convert --to FORMAT, in a process of its own,
// its time (MB/s) and its peak resident memory. These cases come first, while this process is
// still small: a child started from a large process counts its pages until the exec.
void Convert(benchmark::State& state, const char* format) {
  const BenchDocument document(static_cast<std::uint64_t>(state.range(0)));
  double peak = 0;
  for (auto _ : state) {
    const std::string folder = kFolder.string();
    const char* const arguments[] = {PLAINTEX_CONVERT, "--to", format, "-o", folder.c_str(), document.name().c_str(),
                                     nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, PLAINTEX_CONVERT, nullptr, nullptr, const_cast<char* const*>(arguments), environ) != 0) {
      state.SkipWithError("cannot start the converter");
      break;
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the converter failed");
    peak = std::max(peak, static_cast<double>(usage.ru_maxrss) / 1024.0);  // ru_maxrss is in KB
  }
  state.counters["MB/s"] =
      benchmark::Counter(document.megabytes() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak MB"] = peak;
  state.counters["peak/document"] = peak * (1 << 20) / 1e6 / document.megabytes();
}
BENCHMARK_CAPTURE(Convert, Odt, "odt")->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Convert, Docx, "docx")->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void ReadDocument(benchmark::State& state) {
  for (auto _ : state) {
    QuillDocumentResult result = ReadQuillDocument(document64().name());
    if (!result.ErrorMessage.empty()) state.SkipWithError(result.ErrorMessage.c_str());
    benchmark::DoNotOptimize(result.Document.Paragraphs.data());
  }
  reportRate(state);
}
BENCHMARK(ReadDocument)->Unit(benchmark::kMillisecond);

using Writer = void (*)(const QuillDocument&, const FormatOptions&, const DataSink&);

// One writer over the model read once, into a sink that only counts the bytes.
void Write(benchmark::State& state, Writer write) {
  const QuillDocument& model = model64();
  FormatOptions options;
  options.title = "generated";
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    write(model, options, [&bytes](std::string_view piece) { bytes += piece.size(); });
  }
  reportRate(state);
  state.counters["output MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK_CAPTURE(Write, Odt, WriteOdt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, Docx, WriteDocx)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, Html, WriteHtml)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, Markdown, WriteMarkdown)->Unit(benchmark::kMillisecond);

}  // namespace
