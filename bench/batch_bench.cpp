// The batch converter on many small documents: 10,000 generated documents of 4 KB converted into
// one folder on disk by one run, every text file on the disk before the run ends; into a new
// folder (goal: under 2 s) and over the text files of a run before. And 3,000 documents of the
// corpus (each of its documents again and again) to PDF: the whole run, and how many PDFs a
// Ctrl+C after 3 s keeps.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quill_generator.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDocuments = 10000;

const fs::path& folder() {
  static const fs::path dir = fs::temp_directory_path() / ("plaintex-batch-bench-" + std::to_string(::getpid()));
  return dir;
}

// The documents, written once for every case.
const std::vector<std::string>& documents() {
  static const std::vector<std::string> names = [] {
    const fs::path in = folder() / "in";
    fs::create_directories(in);
    std::vector<std::string> list;
    for (int i = 0; i < kDocuments; ++i) {
      QuillGeneratorOptions options;
      options.bodyBytes = 4096;
      options.seed = static_cast<std::uint64_t>(i + 1);
      const fs::path name = in / ("letter" + std::to_string(i) + "_doc");
      std::ofstream out(name, std::ios::binary | std::ios::trunc);
      writeQuillDocument(out, options);
      list.push_back(name.string());
    }
    return list;
  }();
  return names;
}

// 3,000 copies of the corpus's documents, written once.
const std::vector<std::string>& corpusCopies() {
  static const std::vector<std::string> names = [] {
    const fs::path in = folder() / "corpus";
    fs::create_directories(in);
    std::vector<fs::path> corpus;
    for (const auto& entry : fs::directory_iterator(PLAINTEX_CORPUS))
      if (entry.path().extension() != ".md") corpus.push_back(entry.path());
    std::sort(corpus.begin(), corpus.end());
    std::vector<std::string> list;
    for (std::size_t i = 0; i < 3000; ++i) {
      const fs::path& from = corpus[i % corpus.size()];
      const fs::path name = in / (from.stem().string() + "_" + std::to_string(i) + from.extension().string());
      fs::copy_file(from, name, fs::copy_options::overwrite_existing);
      list.push_back(name.string());
    }
    return list;
  }();
  return names;
}

// Starts plaintex-convert with `options` and `documents`.
pid_t startConverter(const std::vector<std::string>& options, const std::vector<std::string>& documents) {
  std::vector<char*> argv{const_cast<char*>(PLAINTEX_CONVERT)};
  for (const std::string& option : options) argv.push_back(const_cast<char*>(option.c_str()));
  for (const std::string& name : documents) argv.push_back(const_cast<char*>(name.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGINT, SIG_DFL);
    execv(PLAINTEX_CONVERT, argv.data());
    _exit(127);
  }
  return child;
}

// Runs plaintex-convert with `options` and every document; false when it did not succeed.
bool convertAll(const std::vector<std::string>& options, const std::vector<std::string>& names = documents()) {
  int status = 0;
  waitpid(startConverter(options, names), &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Into a new folder, or over the text files a run before wrote there; on one thread or, with
// -j, on four.
void convertIntoAFolder(benchmark::State& state, bool replacing, const std::vector<std::string>& jobs) {
  documents();
  const std::string out = (folder() / "out").string();
  std::vector<std::string> options = jobs;
  options.insert(options.end(), {"-o", out});
  fs::remove_all(out);
  if (replacing) convertAll(options);
  for (auto _ : state) {
    if (!replacing) {
      state.PauseTiming();
      fs::remove_all(out);
      state.ResumeTiming();
    }
    if (!convertAll(options)) state.SkipWithError("the converter failed");
  }
  state.counters["documents/s"] = benchmark::Counter(kDocuments, benchmark::Counter::kIsIterationInvariantRate);
}

void TenThousandSmallDocumentsIntoAFolder(benchmark::State& state) { convertIntoAFolder(state, false, {}); }
void TenThousandSmallDocumentsIntoAFolderOnFourThreads(benchmark::State& state) {
  convertIntoAFolder(state, false, {"-j", "4"});
}
void TenThousandSmallDocumentsOverTheirTexts(benchmark::State& state) { convertIntoAFolder(state, true, {}); }
void TenThousandSmallDocumentsOverTheirTextsOnFourThreads(benchmark::State& state) {
  convertIntoAFolder(state, true, {"-j", "4"});
}
// 3,000 corpus documents to PDF, the documents/s of the whole run.
void ThreeThousandCorpusDocumentsToPdf(benchmark::State& state) {
  const std::string out = (folder() / "pdf").string();
  corpusCopies();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    if (!convertAll({"--to", "pdf", "-o", out}, corpusCopies())) state.SkipWithError("the converter failed");
  }
  state.counters["documents/s"] = benchmark::Counter(3000, benchmark::Counter::kIsIterationInvariantRate);
}

// The same run stopped by Ctrl+C after 3 s: the PDFs it keeps, each complete and in place.
void ThreeThousandCorpusDocumentsToPdfInterruptedAfterThreeSeconds(benchmark::State& state) {
  const std::string out = (folder() / "pdf").string();
  corpusCopies();
  std::size_t kept = 0;
  for (auto _ : state) {
    fs::remove_all(out);
    const pid_t converter = startConverter({"--to", "pdf", "-o", out}, corpusCopies());
    sleep(3);
    kill(converter, SIGINT);
    int status = 0;
    waitpid(converter, &status, 0);
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGINT) state.SkipWithError("the converter did not end by SIGINT");
    kept = 0;
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().extension() == ".pdf") ++kept;
  }
  state.counters["PDFs kept"] = double(kept);
}

BENCHMARK(TenThousandSmallDocumentsIntoAFolder)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(TenThousandSmallDocumentsIntoAFolderOnFourThreads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(TenThousandSmallDocumentsOverTheirTexts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(TenThousandSmallDocumentsOverTheirTextsOnFourThreads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ThreeThousandCorpusDocumentsToPdf)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(ThreeThousandCorpusDocumentsToPdfInterruptedAfterThreeSeconds)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(folder());
  return 0;
}
