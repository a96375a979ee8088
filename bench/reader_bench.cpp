// The Quill reader's throughput on a generated document of 64 MB, in MB/s (10^6 bytes a second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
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
#include "quill_bytes.h"
#include "quill_source.h"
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
  if (!bodyScanPathRuns(path)) {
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
BENCHMARK_CAPTURE(BodyScanOfQlCharacters, Avx2, BodyScanPath::Avx2, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BodyScanOfQlCharacters, Avx512Vbmi2, BodyScanPath::Avx512Vbmi2, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BodyScanOfQlCharacters, PortableAsText, BodyScanPath::Portable, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BodyScanOfQlCharacters, Avx2AsText, BodyScanPath::Avx2, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BodyScanOfQlCharacters, Avx512Vbmi2AsText, BodyScanPath::Avx512Vbmi2, true)->Unit(benchmark::kMillisecond);

// The body loop's kernel as the converter runs it: text in blocks of the reader's 32 KB, each
// block in the cache as a block just read is, decoded with the reader's own texts and CR LF line
// ends; on 256 KB of each kind of generated body and of the real documents' bodies one after
// another, on each path this processor runs, in MB/s of body bytes. The same bodies line by line,
// into a line buffer that stays in the cache as the document window's current line does.
struct ScanBody {
  QuillMachine machine = QuillMachine::QL;
  std::string bytes;
};

// The body of the Quill document `file`; nothing when it has none.
ScanBody bodyOf(const std::string& file) {
  MemorySource source(file);
  QuillInput input(source);
  const QuillPreambleResult result = readQuillPreamble(input);
  if (!result.read()) return {};
  const QuillPreamble& preamble = result.Preamble;
  const auto start = static_cast<std::size_t>(std::min<std::int64_t>(preamble.BodyStart, static_cast<std::int64_t>(file.size())));
  return {preamble.Machine, file.substr(start, static_cast<std::size_t>(preamble.bodyLength()))};
}

constexpr std::size_t kScanBodyBytes = 256 * 1024;

// A generated body of `kind`, or the corpus's documents' bodies (of the QL's ones; the PC's are
// read by another table) repeated.
ScanBody scanBody(const char* kind) {
  ScanBody body;
  if (std::string(kind) == "corpus") {
#ifdef PLAINTEX_CORPUS
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(PLAINTEX_CORPUS, error)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream file;
      file << in.rdbuf();
      const ScanBody document = bodyOf(file.str());
      if (document.machine == QuillMachine::QL) body.bytes += document.bytes;
    }
#endif
    if (body.bytes.empty()) return body;
    while (body.bytes.size() < kScanBodyBytes) body.bytes += body.bytes;
  } else {
    QuillGeneratorOptions options;
    options.bodyBytes = 2 * kScanBodyBytes;
    options.body = std::string(kind) == "text"          ? QuillBodyKind::Text
                   : std::string(kind) == "empty-lines" ? QuillBodyKind::EmptyLines
                   : std::string(kind) == "ql-characters" ? QuillBodyKind::QlCharacters
                                                          : QuillBodyKind::ControlCodes;
    std::ostringstream file;
    writeQuillDocument(file, options);
    body = bodyOf(file.str());
  }
  body.bytes.resize(std::min(body.bytes.size(), kScanBodyBytes));
  return body;
}

void BodyScanInCache(benchmark::State& state, const char* kind, BodyScanPath path, bool asText) {
  if (!bodyScanPathRuns(path)) {
    state.SkipWithError("this processor has no such path");
    return;
  }
  const ScanBody body = scanBody(kind);
  if (body.bytes.empty()) {
    state.SkipWithError("no documents in the corpus folder");
    return;
  }
  const BodyScan scan(plainTexts(body.machine), "\r\n");
  constexpr std::size_t kBlock = 32 * 1024;
  std::vector<char> out(BodyScan::room(kBlock));
  for (auto _ : state) {
    for (std::size_t start = 0; start < body.bytes.size();) {
      const char* in = body.bytes.data() + start;
      if (asText) {
        const std::size_t size = std::min(kBlock, body.bytes.size() - start);
        benchmark::DoNotOptimize(scan.decodeText(in, size, out.data(), path).end);
        start += size;
      } else {
        const BodyScan::Line line = scan.decodeLine(in, body.bytes.size() - start, out.data(), path);
        benchmark::DoNotOptimize(line.end);
        start += line.read + 1;
      }
    }
    benchmark::ClobberMemory();
  }
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(body.bytes.size()) / 1e6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
}
#define PLAINTEX_SCAN_CASES(name, kind)                                                                     \
  BENCHMARK_CAPTURE(BodyScanInCache, name##AsText/Portable, kind, BodyScanPath::Portable, true);         \
  BENCHMARK_CAPTURE(BodyScanInCache, name##AsText/Avx2, kind, BodyScanPath::Avx2, true);                 \
  BENCHMARK_CAPTURE(BodyScanInCache, name##AsText/Avx512Vbmi2, kind, BodyScanPath::Avx512Vbmi2, true);   \
  BENCHMARK_CAPTURE(BodyScanInCache, name##Lines/Portable, kind, BodyScanPath::Portable, false);         \
  BENCHMARK_CAPTURE(BodyScanInCache, name##Lines/Avx2, kind, BodyScanPath::Avx2, false);                 \
  BENCHMARK_CAPTURE(BodyScanInCache, name##Lines/Avx512Vbmi2, kind, BodyScanPath::Avx512Vbmi2, false)
PLAINTEX_SCAN_CASES(Text, "text");
PLAINTEX_SCAN_CASES(EmptyLines, "empty-lines");
PLAINTEX_SCAN_CASES(QlCharacters, "ql-characters");
PLAINTEX_SCAN_CASES(ControlCodes, "control-codes");
PLAINTEX_SCAN_CASES(Corpus, "corpus");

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
