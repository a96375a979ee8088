// The formatted documents from a generated document of 64 MB, the sections of a manual with the
// paragraph and layout tables Quill writes: the document reader and each writer in MB/s (10^6
// bytes of the Quill file a second), and the batch converter's peak memory for odt and docx
// against the document's size (the writers hold the model; the goal is less than 4 times the
// document). Then the batch converter on the real documents of ../shared/corpus, 250 copies of
// each, into every format, the PDF among them, and on four jobs into each. Every file the benchmark writes is removed at its end.
//
// The PDF's own parts, where this build writes PDFs: the pages it is drawn from laid out alone
// beside the whole PDF, so that the writer's own time is their difference (with the CPU time of
// both threads beside the time); its page streams packed at zlib's levels and strategies (the
// writer packs at level 1); the heap the writer holds beyond the model as it writes the 64 MB
// document and a 256 MB one (it keeps nothing for a page but where its objects are); and the size
// of a one-page document's file. The converter into each format (Convert/...) is run again as
// ConvertBefore/... with the converter that PLAINTEX_CONVERT_BEFORE names, a build of an earlier
// commit, so that the two stand side by side in one run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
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

#ifdef PLAINTEX_BENCH_PDF
#include <zlib.h>

#include "system_faces.h"
#endif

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


double seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6; }

// Runs plaintex-convert (or the `program` given) with `arguments` (after the program's name) in a
// process of its own; its peak resident memory in MB, or a negative number when it failed, or said
// anything when `quiet`: of the generated document, a warning would tell of a table it did not
// use. `cpuSeconds`, when given, gets its user and system time.
double runConverter(std::vector<std::string> arguments, bool quiet, double* cpuSeconds = nullptr,
                    const char* program = PLAINTEX_CONVERT) {
  const std::string messages = (kFolder / "messages").string();
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  const int started = posix_spawn(&child, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const bool said = fs::file_size(messages) > 0;
  fs::remove(messages);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || (quiet && said)) return -1;
  if (cpuSeconds) *cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KB
}

// The whole conversion as a user runs it: plaintex-convert --to FORMAT (with --layout when the
// format is "text --layout"), its time (MB/s) and its peak resident memory. These cases come
// first, while this process is still small: a child started from a large process counts its
// pages until the exec.
void convertWith(benchmark::State& state, const char* format, const char* program) {
  const BenchDocument document = generated(static_cast<std::uint64_t>(state.range(0)));
  const fs::path output = kFolder / "written";
  std::vector<std::string> arguments = {"--to"};
  for (std::string_view words = format; !words.empty();) {
    const std::size_t blank = std::min(words.find(' '), words.size());
    arguments.emplace_back(words.substr(0, blank));
    words.remove_prefix(std::min(blank + 1, words.size()));
  }
  arguments.insert(arguments.end(), {"-o", output.string(), document.name()});
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    double runCpu = 0;
    const double run = runConverter(arguments, true, &runCpu, program);
    if (run < 0) {
      state.SkipWithError("the converter failed or warned");
      break;
    }
    peak = std::max(peak, run);
    cpu += runCpu;
  }
  fs::remove_all(output);
  state.counters["CPU s"] = cpu / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["MB/s"] =
      benchmark::Counter(document.megabytes() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak MB"] = peak;
  state.counters["peak/document"] = peak * (1 << 20) / 1e6 / document.megabytes();
}
void Convert(benchmark::State& state, const char* format) { convertWith(state, format, PLAINTEX_CONVERT); }

// The same with the converter of another build, for its figures beside this one's.
void ConvertBefore(benchmark::State& state, const char* format) {
  const char* before = std::getenv("PLAINTEX_CONVERT_BEFORE");
  if (!before || !*before) {
    state.SkipWithError("PLAINTEX_CONVERT_BEFORE names no converter to compare with");
    return;
  }
  convertWith(state, format, before);
}
// Each by the other build after it, on the 64 MB document (its goals are measured on it).
BENCHMARK_CAPTURE(Convert, Odt, "odt")->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(ConvertBefore, Odt, "odt")->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(Convert, Docx, "docx")->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(ConvertBefore, Docx, "docx")->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
// The pages laid out and written a page at a time, so the memory stays that of the model.
BENCHMARK_CAPTURE(Convert, Pdf, "pdf")->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ConvertBefore, Pdf, "pdf")->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(Convert, LaidOutText, "text --layout")->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(ConvertBefore, LaidOutText, "text --layout")->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(Convert, Html, "html")->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ConvertBefore, Html, "html")->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(Convert, Markdown, "md")->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(ConvertBefore, Markdown, "md")->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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

#ifdef PLAINTEX_BENCH_PDF

// The user and system time of this process so far, both threads of the PDF writer's.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The pages of the 64 MB document as the PDF lays them out, in its faces, and nothing written.
void PdfPages(benchmark::State& state) {
  const QuillDocument& model = model64();
  const FormatOptions options;
  const SystemFaces faces(options.face);
  const PageFrame frame(options.paper, model);
  const std::unique_ptr<TextMeasure> measure = pdfMeasure(frame, faces);
  const double cpu = processCpuSeconds();
  std::size_t pages = 0;
  for (auto _ : state) {
    PageLayouter layouter(model, frame, *measure);
    LaidOutPage page;
    // (The page's lines given back to the layouter for the next, as the writer does.)
    for (pages = 0; layouter.nextPage(page); ++pages) {
    }
  }
  reportRate(state, document64());
  state.counters["CPU s"] = (processCpuSeconds() - cpu) / static_cast<double>(state.iterations());
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(PdfPages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole PDF of the 64 MB document, into a sink that counts its bytes: the layout above and
// the writer's own time.
void Pdf(benchmark::State& state) {
  const QuillDocument& model = model64();
  const double cpu = processCpuSeconds();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    WritePdf(model, FormatOptions{}, [&bytes](std::string_view piece) { bytes += piece.size(); });
  }
  reportRate(state, document64());
  state.counters["CPU s"] = (processCpuSeconds() - cpu) / static_cast<double>(state.iterations());
  state.counters["output MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(Pdf)->Unit(benchmark::kMillisecond)->UseRealTime();

// The page streams of the 64 MB document's PDF, unpacked: packed again at each setting below.
const std::vector<std::string>& pageStreams() {
  static const std::vector<std::string> streams = [] {
    std::string file;
    WritePdf(model64(), FormatOptions{}, [&file](std::string_view piece) { file += piece; });
    std::vector<std::string> found;
    const std::string head = " /Filter /FlateDecode >>\nstream\n";
    for (std::size_t at = file.find(head); at != std::string::npos; at = file.find(head, at + 1)) {
      const std::size_t length = std::stoul(file.substr(file.rfind("/Length ", at) + 8));
      std::string page(length * 8 + 65536, '\0');
      uLongf size = static_cast<uLongf>(page.size());
      const auto* packed = reinterpret_cast<const Bytef*>(file.data() + at + head.size());
      if (uncompress(reinterpret_cast<Bytef*>(page.data()), &size, packed, static_cast<uLong>(length)) != Z_OK) continue;
      page.resize(size);
      if (page.rfind("BT\n", 0) == 0) found.push_back(std::move(page));
    }
    return found;
  }();
  return streams;
}

// zlib at a level and strategy on every page stream, one stream state reset for each as the writer
// does: MB/s of the unpacked streams, and what they pack to.
void PackPages(benchmark::State& state, int level, int strategy) {
  const std::vector<std::string>& streams = pageStreams();
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, 15, 8, strategy);
  std::string out;
  std::size_t unpacked = 0, packed = 0;
  for (auto _ : state) {
    unpacked = packed = 0;
    for (const std::string& page : streams) {
      deflateReset(&stream);
      out.resize(deflateBound(&stream, static_cast<uLong>(page.size())));
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(page.data()));
      stream.avail_in = static_cast<uInt>(page.size());
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, Z_FINISH);
      unpacked += page.size();
      packed += stream.total_out;
    }
  }
  deflateEnd(&stream);
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(unpacked) / 1e6 * static_cast<double>(state.iterations()),
                                              benchmark::Counter::kIsRate);
  state.counters["content MB"] = static_cast<double>(unpacked) / 1e6;
  state.counters["packed MB"] = static_cast<double>(packed) / 1e6;
}
BENCHMARK_CAPTURE(PackPages, Level1, 1, Z_DEFAULT_STRATEGY)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PackPages, Level6, 6, Z_DEFAULT_STRATEGY)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PackPages, Level1Rle, 1, Z_RLE)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PackPages, HuffmanOnly, 1, Z_HUFFMAN_ONLY)->Unit(benchmark::kMillisecond)->UseRealTime();

// The heap in use: what malloc handed out, in its arenas and mapped apart.
double heapMegabytes() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

// The most heap the PDF writer holds beyond the model while it writes the document, looked at
// after each page is laid out (the layout's page among it), beside what the cross-reference
// table's offsets take (16 bytes a page): the same for 64 MB and 256 MB, but for those offsets.
void PdfWriterHeap(benchmark::State& state, QuillBodyKind body) {
  QuillGeneratorOptions generator;
  generator.bodyBytes = static_cast<std::uint64_t>(state.range(0)) << 20;
  generator.body = body;
  const BenchDocument document(kFolder / ("heap" + std::to_string(state.range(0)) + "_doc"), generator);
  const QuillDocument model = ReadQuillDocument(document.name()).Document;
  double peak = 0;
  int pages = 0;
  for (auto _ : state) {
    const double before = heapMegabytes();
    FormatOptions options;
    options.pageLaidOut = [&](int page) {
      pages = page;
      peak = std::max(peak, heapMegabytes() - before);
    };
    WritePdf(model, options, [](std::string_view) {});
  }
  state.counters["writer peak MB"] = peak;
  state.counters["pages"] = pages;
  state.counters["offsets MB"] = pages * 16 / 1e6;
}
BENCHMARK_CAPTURE(PdfWriterHeap, Formatted, QuillBodyKind::Formatted)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(PdfWriterHeap, Text, QuillBodyKind::Text)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);

// A one-page document's file: its two faces' subsets and the page (the goal: under 40 KB).
void PdfOfOnePage(benchmark::State& state) {
  QuillGeneratorOptions generator;
  generator.bodyBytes = 2048;
  generator.body = QuillBodyKind::Formatted;
  const BenchDocument document(kFolder / "one_page_doc", generator);
  const QuillDocument model = ReadQuillDocument(document.name()).Document;
  std::size_t bytes = 0;
  int pages = 0;
  for (auto _ : state) {
    bytes = 0;
    FormatOptions options;
    options.pageLaidOut = [&pages](int page) { pages = page; };
    WritePdf(model, options, [&bytes](std::string_view piece) { bytes += piece.size(); });
  }
  state.counters["KB"] = static_cast<double>(bytes) / 1e3;
  state.counters["pages"] = pages;
}
BENCHMARK(PdfOfOnePage)->Unit(benchmark::kMillisecond);

#endif

}  // namespace
