// Peak memory of the batch converter, in MB (maximum resident set size of its process): on a
// generated document of 64 MB of ordinary lines, and on a document whose 1 GB body never ends a
// line, which must not be held in memory only to be dropped. And the formatted conversions of a
// body of 64 MB of zero bytes, 64 million empty paragraphs: the goal is at most four times the
// document (256 MB), which an empty paragraph costing more than a few bytes would break.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "quill_generator.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFolder = fs::temp_directory_path() / "plaintex-memory-bench";

// A Quill file of the given body: a preamble without captions, then `bodyBytes` of `fill`.
void writeBody(const fs::path& name, std::uint32_t bodyBytes, char fill) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  const std::uint32_t textEnd = 22 + bodyBytes;
  const char preamble[22] = {0, 0, 'v', 'r', 'm', '1', 'q', 'd', 'f', '0', char(textEnd >> 24), char(textEnd >> 16),
                             char(textEnd >> 8), char(textEnd), 0, 0, 0, 0, 0, 0, 0, 0};
  out.write(preamble, sizeof preamble);
  const std::string block(1 << 20, fill);
  for (std::uint32_t done = 0; done < bodyBytes; done += block.size()) out.write(block.data(), block.size());
}

// Runs the converter on `document` (into the format given, or text) and gives its peak resident
// memory in MB.
double peakMegabytes(const fs::path& document, const char* format = "text") {
  const pid_t child = fork();
  if (child == 0) {
    execl(PLAINTEX_CONVERT, PLAINTEX_CONVERT, "--to", format, "-o", kFolder.c_str(), document.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KB
}

void report(benchmark::State& state, const fs::path& document, const char* format = "text") {
  double peak = 0;
  for (auto _ : state) peak = std::max(peak, peakMegabytes(document, format));
  if (peak < 0) state.SkipWithError("the converter failed");
  state.counters["peak MB"] = peak;
}

void OrdinaryLines64MB(benchmark::State& state) {
  fs::create_directories(kFolder);
  const fs::path document = kFolder / "lines_doc";
  {
    std::ofstream out(document, std::ios::binary | std::ios::trunc);
    QuillGeneratorOptions options;
    options.bodyBytes = 64u << 20;
    writeQuillDocument(out, options);
  }
  report(state, document);
  fs::remove_all(kFolder);
}
BENCHMARK(OrdinaryLines64MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BodyOf1GBWithoutLineEnds(benchmark::State& state) {
  fs::create_directories(kFolder);
  const fs::path document = kFolder / "endless_doc";
  writeBody(document, 1u << 30, 't');
  report(state, document);
  fs::remove_all(kFolder);
}
BENCHMARK(BodyOf1GBWithoutLineEnds)->Unit(benchmark::kMillisecond)->Iterations(3);

void EmptyParagraphs64MB(benchmark::State& state, const char* format) {
  fs::create_directories(kFolder);
  const fs::path document = kFolder / "zeros_doc";
  writeBody(document, 64u << 20, '\0');
  report(state, document, format);
  state.counters["goal MB"] = 4 * 64;
  fs::remove_all(kFolder);
}
BENCHMARK_CAPTURE(EmptyParagraphs64MB, Html, "html")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(EmptyParagraphs64MB, Odt, "odt")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(EmptyParagraphs64MB, Docx, "docx")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
