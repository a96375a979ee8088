// The Quill reader's throughput on a generated document of 64 MB, in MB/s (10^6 bytes a second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_document.h"
#include "ql_charset.h"
#include "quill_body_scan.h"
#include "quill_generator.h"
#include "quill_reader.h"
#include "text_writer.h"

namespace {

constexpr std::uint64_t kBodyBytes = 64ull << 20;

QuillGeneratorOptions documentOptions() {
  QuillGeneratorOptions options;
  options.bodyBytes = kBodyBytes;
  return options;
}

const BenchDocument& document() {
  static const BenchDocument instance(std::filesystem::temp_directory_path() / "plaintex-reader-bench_doc",
                                      documentOptions());
  return instance;
}

// What the document window gets: every line collected in a TQuillDocument.
void ConvertQuillFileCollectingLines(benchmark::State& state) {
  for (auto _ : state) {
    TQuillDocument result = ConvertQuillFile(document().name());
    if (!result.ErrorMessage.empty()) state.SkipWithError(result.ErrorMessage.c_str());
    benchmark::DoNotOptimize(result.Lines.data());
  }
  reportRate(state, document());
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
  reportRate(state, document());
}
BENCHMARK(ReaderStreamingLines)->Unit(benchmark::kMillisecond);

#ifndef _WIN32
// What plaintex-convert does: the lines streamed into the text writer, here onto /dev/null.
void ReaderIntoTextWriter(benchmark::State& state) {
  for (auto _ : state) {
    QuillReader reader(document().name());
    WriteTextFile("/dev/null", [&reader](const LineSink& sink) { reader.readBody(sink); });
  }
  reportRate(state, document());
}
BENCHMARK(ReaderIntoTextWriter)->Unit(benchmark::kMillisecond);
#endif

// The body loop's kernel alone on 64 MB of lines of QL characters (0x80 to 0xBF, as the
// generator's bodies of QL characters), on each path this processor runs, in MB/s of body
// bytes: line by line, as the document window reads, and as text in the reader's blocks of
// 32 KB, as the converter reads.
std::string qlCharacterLines() {
  std::string body;
  std::uint32_t random = 1;
  while (body.size() < kBodyBytes) {
    for (int i = 0; i < 80; ++i) body += static_cast<char>(0x80 + ((random = random * 1103515245u + 12345u) >> 16) % 64);
    body += '\0';
  }
  return body;
}

void BodyScanOfQlCharacters(benchmark::State& state, BodyScanPath path, bool asText) {
  if (std::find(supportedBodyScanPaths().begin(), supportedBodyScanPaths().end(), path) ==
      supportedBodyScanPaths().end()) {
    state.SkipWithError("this processor has no such path");
    return;
  }
  std::array<std::string_view, 256> texts{};
  for (unsigned byte = 0; byte < 256; ++byte) texts[byte] = qlCharacterUtf8(static_cast<unsigned char>(byte));
  const BodyScan scan(texts, "\r\n");
  const std::string body = qlCharacterLines();
  constexpr std::size_t kBlock = 32 * 1024;
  std::vector<char> out(BodyScan::room(asText ? kBlock : body.size()));
  for (auto _ : state) {
    char* end = out.data();
    for (std::size_t start = 0; start < body.size();) {
      if (asText) {
        const std::size_t size = std::min(kBlock, body.size() - start);
        benchmark::DoNotOptimize(scan.decodeText(body.data() + start, size, out.data(), path).end);
        start += size;
      } else {
        const BodyScan::Line decoded = scan.decodeLine(body.data() + start, body.size() - start, end, path);
        end = decoded.end;
        start += decoded.read + 1;
      }
    }
    benchmark::DoNotOptimize(end);
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(body.size()) / 1e6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BodyScanOfQlCharacters, Portable, BodyScanPath::Portable, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BodyScanOfQlCharacters, Avx512Vbmi2, BodyScanPath::Avx512Vbmi2, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BodyScanOfQlCharacters, PortableAsText, BodyScanPath::Portable, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BodyScanOfQlCharacters, Avx512Vbmi2AsText, BodyScanPath::Avx512Vbmi2, true)->Unit(benchmark::kMillisecond);

// The machine's floor for the same bytes: memcpy of the 64 MB body into another buffer.
void MemcpyOf64MB(benchmark::State& state) {
  const std::vector<char> from(kBodyBytes, 'q');
  std::vector<char> to(kBodyBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(kBodyBytes) / 1e6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(MemcpyOf64MB)->Unit(benchmark::kMillisecond);


}  // namespace
