// Peak memory of the batch converter, in MB (maximum resident set size of its process): on a
// generated document of 64 MB of ordinary lines, and on a document whose 1 GB body never ends a
// line, which must not be held in memory only to be dropped. And the formatted conversions of a
// body of 64 MB of zero bytes, 64 million empty paragraphs: the goal is at most four times the
// document (256 MB), which an empty paragraph costing more than a few bytes would break. And a
// pipe that gives a body of 1 GB of zero bytes: --info counts it as it comes (the goal a few MB,
// the body's size not at all), markdown holds what arrived of it and never what a header says.
// And the PDF and laid-out text of documents from 16 MB to 256 MB, whose peak stays the same, and
// of 64 MB on one endless page.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "quill_generator.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFolder = fs::temp_directory_path() / "plaintex-memory-bench";

// A preamble without captions for a body of `bodyBytes`.
std::string preamble(std::uint32_t bodyBytes) {
  const std::uint32_t textEnd = 22 + bodyBytes;
  const char bytes[22] = {0, 0, 'v', 'r', 'm', '1', 'q', 'd', 'f', '0', char(textEnd >> 24), char(textEnd >> 16),
                          char(textEnd >> 8), char(textEnd), 0, 0, 0, 0, 0, 0, 0, 0};
  return std::string(bytes, sizeof bytes);
}

// A Quill file of the given body: a preamble without captions, then `bodyBytes` of `fill`.
void writeBody(const fs::path& name, std::uint32_t bodyBytes, char fill) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << preamble(bodyBytes);
  const std::string block(1 << 20, fill);
  for (std::uint32_t done = 0; done < bodyBytes; done += block.size()) out.write(block.data(), block.size());
}

// Runs the converter (`program`, or this build's) on `document` with `option` (--to FORMAT, or
// --layout) and gives its peak resident memory in MB.
double peakMegabytes(const fs::path& document, const char* option, const char* format,
                     const char* program = PLAINTEX_CONVERT) {
  const pid_t child = fork();
  if (child == 0) {
    if (format)
      execl(program, program, option, format, "-o", kFolder.c_str(), document.c_str(), static_cast<char*>(nullptr));
    else
      execl(program, program, option, "-o", kFolder.c_str(), document.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KB
}

// Runs the converter with `option` (--info, or --to FORMAT) on its standard input, a pipe fed a
// preamble and `bodyBytes` zero bytes, its output thrown away; gives its peak resident memory in MB.
double peakMegabytesFromPipe(const char* option, const char* format, std::uint32_t bodyBytes) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[0], STDIN_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);  // the warnings about the tables a body of zeros has none of
    if (format)
      execl(PLAINTEX_CONVERT, PLAINTEX_CONVERT, option, format, "-", static_cast<char*>(nullptr));
    else
      execl(PLAINTEX_CONVERT, PLAINTEX_CONVERT, option, "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeEnds[0]);
  const std::string head = preamble(bodyBytes), block(1 << 20, '\0');
  bool written = write(pipeEnds[1], head.data(), head.size()) == static_cast<ssize_t>(head.size());
  for (std::uint32_t done = 0; written && done < bodyBytes; done += block.size())
    written = write(pipeEnds[1], block.data(), block.size()) == static_cast<ssize_t>(block.size());
  close(pipeEnds[1]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The converter on `document` into the format given, or text.
double peakMegabytes(const fs::path& document, const char* format = "text") {
  return peakMegabytes(document, "--to", format);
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

// The PDF and the laid-out text of generated documents of 16, 64 and 80 MB (the sections of a
// manual; 80 MB is the longest the generator writes) and of 256 MB of made-up text: the pages are
// laid out and written one at a time, and the text is read again from the file as they are, so
// that the peak does not grow with the document (the goal for the PDF of 64 MB: under 32 MB).
void LaidOut(benchmark::State& state, const char* option, const char* format, QuillBodyKind body) {
  fs::create_directories(kFolder);
  const fs::path document = kFolder / "laid_out_doc";
  {
    std::ofstream out(document, std::ios::binary | std::ios::trunc);
    QuillGeneratorOptions options;
    options.bodyBytes = static_cast<std::uint64_t>(state.range(0)) << 20;
    options.body = body;
    writeQuillDocument(out, options);
  }
  double peak = 0;
  for (auto _ : state) peak = std::max(peak, peakMegabytes(document, option, format));
  if (peak < 0) state.SkipWithError("the converter failed");
  state.counters["peak MB"] = peak;
  state.counters["body MB"] = static_cast<double>(state.range(0));
  fs::remove_all(kFolder);
}
BENCHMARK_CAPTURE(LaidOut, Pdf, "--to", "pdf", QuillBodyKind::Formatted)
    ->Arg(16)->Arg(64)->Arg(80)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(LaidOut, LaidOutText, "--layout", nullptr, QuillBodyKind::Formatted)
    ->Arg(16)->Arg(64)->Arg(80)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(LaidOut, PdfOfText, "--to", "pdf", QuillBodyKind::Text)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(LaidOut, LaidOutTextOfText, "--layout", nullptr, QuillBodyKind::Text)
    ->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same on one endless page (page length 0), 64 MB of made-up text that no page break breaks
// and a 64 MB manual whose sections start pages: the laid-out text gets each page in slices of a
// few hundred lines, so that it holds no more of a page than that, and the PDF lays the page on
// the lines of its sheets. With PLAINTEX_CONVERT_BEFORE naming the converter of an earlier build,
// its peak stands beside this one's ("before MB").
void Endless(benchmark::State& state, const char* option, const char* format, QuillBodyKind body) {
  fs::create_directories(kFolder);
  const fs::path document = kFolder / "endless_doc";
  {
    std::ofstream out(document, std::ios::binary | std::ios::trunc);
    QuillGeneratorOptions options;
    options.bodyBytes = 64u << 20;
    options.body = body;
    options.pageLength = 0;
    writeQuillDocument(out, options);
  }
  const char* before = std::getenv("PLAINTEX_CONVERT_BEFORE");
  double peak = 0, peakBefore = 0;
  for (auto _ : state) {
    peak = std::max(peak, peakMegabytes(document, option, format));
    if (before && *before) peakBefore = std::max(peakBefore, peakMegabytes(document, option, format, before));
  }
  if (peak < 0 || peakBefore < 0) state.SkipWithError("the converter failed");
  state.counters["peak MB"] = peak;
  if (before && *before) state.counters["before MB"] = peakBefore;
  fs::remove_all(kFolder);
}
BENCHMARK_CAPTURE(Endless, LaidOutTextOfText, "--layout", nullptr, QuillBodyKind::Text)
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Endless, PdfOfText, "--to", "pdf", QuillBodyKind::Text)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Endless, LaidOutText, "--layout", nullptr, QuillBodyKind::Formatted)
    ->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(Endless, Pdf, "--to", "pdf", QuillBodyKind::Formatted)->Unit(benchmark::kMillisecond)->Iterations(1);

// --info needs none of the body's text; markdown holds what came, written out after.
void ZerosFromAPipe(benchmark::State& state, const char* option, const char* format, std::uint32_t megabytes) {
  double peak = 0;
  for (auto _ : state) peak = std::max(peak, peakMegabytesFromPipe(option, format, megabytes << 20));
  if (peak < 0) state.SkipWithError("the converter failed");
  state.counters["peak MB"] = peak;
  state.counters["body MB"] = megabytes;
}
BENCHMARK_CAPTURE(ZerosFromAPipe, Info1GB, "--info", nullptr, 1024)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(ZerosFromAPipe, Markdown64MB, "--to", "md", 64)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
