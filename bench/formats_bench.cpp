// The formatted documents from a generated document of 64 MB, the sections of a manual with the
// paragraph and layout tables Quill writes: the document reader and each writer in MB/s (10^6
// bytes of the Quill file a second), and the batch converter's peak memory for odt and docx
// against the document's size (the writers hold the model; the goal is less than 4 times the
// document). Then the batch converter on the real documents of ../shared/corpus, 250 copies of
// each, into every format, the PDF among them, and on four jobs into each. Every file the benchmark writes is removed at its end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_document.h"
#include "docx_writer.h"
#include "html_writer.h"
#include "laid_out_text.h"
#include "markdown_writer.h"
#include "odt_writer.h"
#include "quill_document.h"
#include "quill_generator.h"

namespace {

namespace fs = std::filesystem;

// Of this process alone: two runs at once (of two builds, say) would remove each other's files.
const fs::path kFolder = fs::temp_directory_path() / ("plaintex-formats-bench-" + std::to_string(getpid()));

// Removes the folder, with all the benchmark wrote into it, at exit: made before the documents
// (function statics), so gone after them.
struct FolderRemoval {
  ~FolderRemoval() {
    std::error_code ignored;
    fs::remove_all(kFolder, ignored);
  }
} folderRemoval;

// A generated document of `megabytes` MiB of body.
BenchDocument generated(std::uint64_t megabytes) {
  QuillGeneratorOptions options;
  options.bodyBytes = megabytes << 20;
  options.body = QuillBodyKind::Formatted;
  return BenchDocument(kFolder / ("generated" + std::to_string(megabytes) + "_doc"), options);
}

const BenchDocument& document64() {
  static const BenchDocument instance = generated(64);
  return instance;
}

const QuillDocument& model64() {
  static const QuillDocument model = ReadQuillDocument(document64().name()).Document;
  return model;
}


// Runs plaintex-convert with `arguments` (after the program's name) in a process of its own;
// its peak resident memory in MB, or a negative number when it failed, or said anything when
// `quiet`: of the generated document, a warning would tell of a table it did not use.
double runConverter(std::vector<std::string> arguments, bool quiet) {
  const std::string messages = (kFolder / "messages").string();
  arguments.insert(arguments.begin(), PLAINTEX_CONVERT);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  const int started = posix_spawn(&child, PLAINTEX_CONVERT, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const bool said = fs::file_size(messages) > 0;
  fs::remove(messages);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || (quiet && said)) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KB
}

// The whole conversion as a user runs it: plaintex-convert --to FORMAT, its time (MB/s) and its
// peak resident memory. These cases come first, while this process is still small: a child
// started from a large process counts its pages until the exec.
void Convert(benchmark::State& state, const char* format) {
  const BenchDocument document = generated(static_cast<std::uint64_t>(state.range(0)));
  const fs::path output = kFolder / "written";
  double peak = 0;
  for (auto _ : state) {
    const double run = runConverter({"--to", format, "-o", output.string(), document.name()}, true);
    if (run < 0) {
      state.SkipWithError("the converter failed or warned");
      break;
    }
    peak = std::max(peak, run);
  }
  fs::remove_all(output);
  state.counters["MB/s"] =
      benchmark::Counter(document.megabytes() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak MB"] = peak;
  state.counters["peak/document"] = peak * (1 << 20) / 1e6 / document.megabytes();
}
BENCHMARK_CAPTURE(Convert, Odt, "odt")->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Convert, Docx, "docx")->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
// The pages laid out and written a page at a time, so the memory stays that of the model.
BENCHMARK_CAPTURE(Convert, Pdf, "pdf")->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The real documents, 250 copies of each (1,000 files), converted in one run of the converter
// into one folder: MB/s of the Quill files read; with -j 4, four documents at a time.
void ConvertCorpus(benchmark::State& state, const char* format, const char* jobs) {
  const fs::path corpus = PLAINTEX_CORPUS;
  if (!fs::is_directory(corpus)) {
    state.SkipWithError("no corpus folder");
    return;
  }
  const fs::path copies = kFolder / "corpus", output = kFolder / "corpus-written";
  fs::create_directories(copies);
  std::vector<std::string> arguments = {"-j", jobs, "--to", format, "-o", output.string()};
  std::uintmax_t bytes = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) {
    if (entry.path().extension() == ".md") continue;
    for (int copy = 0; copy < 250; ++copy) {
      const fs::path name = copies / (entry.path().stem().string() + "_" + std::to_string(copy) + ".doc");
      fs::copy_file(entry.path(), name, fs::copy_options::overwrite_existing);
      arguments.push_back(name.string());
      bytes += entry.file_size();
    }
  }
  for (auto _ : state) {
    if (runConverter(arguments, false) < 0) {
      state.SkipWithError("the converter failed");
      break;
    }
  }
  fs::remove_all(copies);
  fs::remove_all(output);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["files"] = static_cast<double>(arguments.size() - 6);
}
BENCHMARK_CAPTURE(ConvertCorpus, Text, "text", "1")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ConvertCorpus, Html, "html", "1")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ConvertCorpus, Odt, "odt", "1")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ConvertCorpus, Docx, "docx", "1")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ConvertCorpus, Pdf, "pdf", "1")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ConvertCorpus, TextJobs4, "text", "4")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ConvertCorpus, HtmlJobs4, "html", "4")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ConvertCorpus, OdtJobs4, "odt", "4")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ConvertCorpus, DocxJobs4, "docx", "4")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ConvertCorpus, PdfJobs4, "pdf", "4")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void ReadDocument(benchmark::State& state) {
  for (auto _ : state) {
    QuillDocumentResult result = ReadQuillDocument(document64().name());
    if (!result.ErrorMessage.empty()) state.SkipWithError(result.ErrorMessage.c_str());
    if (!result.Warnings.empty()) state.SkipWithError("the generated tables were not used");
    // The paragraphs are made as they are read, as a writer reads them.
    std::size_t runs = 0;
    for (const Paragraph& paragraph : result.Document.Paragraphs) runs += paragraph.Runs.size();
    benchmark::DoNotOptimize(runs);
  }
  reportRate(state, document64());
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
  reportRate(state, document64());
  state.counters["output MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK_CAPTURE(Write, Odt, WriteOdt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, Docx, WriteDocx)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, Html, WriteHtml)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, Markdown, WriteMarkdown)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Write, LaidOutText, WriteLaidOutText)->Unit(benchmark::kMillisecond);

}  // namespace
