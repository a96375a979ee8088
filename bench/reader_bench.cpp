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

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
// What plaintex-convert does: the lines streamed into the text writer, here into a text file
// in the temporary folder (the writer writes regular files only), removed at the end.
void ReaderIntoTextWriter(benchmark::State& state) {
  const std::string text = (std::filesystem::temp_directory_path() / "plaintex-reader-bench.txt").string();
  for (auto _ : state) {
    QuillReader reader(document().name());
    WriteTextFile(text, [&reader](const LineSink& sink) { reader.readBody(sink); });
  }
  std::filesystem::remove(text);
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

#ifndef _WIN32
// The floor of getting the document's bytes from the page cache: read() in blocks of the
// reader's 32 KB and of 256 KB, and a map of the whole file (faulted in at once), each byte
// touched. On the machine this was written on, the map was the slowest (the page tables cost
// more than the copy) and larger blocks won nothing, so the reader reads 32 KB at a time.
void FileBytes(benchmark::State& state) {
  const int fd = ::open(document().name().c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) {
    state.SkipWithError("cannot open the document");
    return;
  }
  const std::size_t block = static_cast<std::size_t>(state.range(0));
  std::vector<char> buffer(block > 0 ? block : 1);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    if (block > 0) {
      for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer.data(), block, at);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; i += 64) sum += static_cast<unsigned char>(buffer[static_cast<std::size_t>(i)]);
        at += got;
      }
    } else {
      const auto size = static_cast<std::size_t>(status.st_size);
      void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (map == MAP_FAILED) {
        state.SkipWithError("cannot map the document");
        break;
      }
      const auto* bytes = static_cast<const unsigned char*>(map);
      for (std::size_t i = 0; i < size; i += 64) sum += bytes[i];
      munmap(map, size);
    }
    benchmark::DoNotOptimize(sum);
  }
  ::close(fd);
  reportRate(state, document());
}
BENCHMARK(FileBytes)->ArgName("block")->Arg(32 << 10)->Arg(256 << 10)->Arg(0)->Unit(benchmark::kMillisecond);
#endif


}  // namespace
