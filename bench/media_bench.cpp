// The QL media reader on a 100 MB QXL.WIN container (900 Quill documents of about 100 KB in ten
// directories) and a full 1.44 MB floppy (HD, 50 of about 28 KB, in 950 of its 957 groups for files), both built by
// tools/ql_media_builder.h and read from a file on disk: opening and listing alone, and listing
// and reading every file, in MB of the medium a second. Then the converter on each medium, every
// document into text, against the same documents converted from files on disk in the same run:
// the time per document of each and their ratio (goal: within 1.5 times), and the converter's
// peak memory against the medium's size plus its largest document (the goal's bound). Last, the
// converter on a zip of 40 of those floppies, whose peak memory holds the media under way and not
// all of them, beside that of an earlier build (PLAINTEX_CONVERT_BEFORE).
#include <benchmark/benchmark.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ql_media_builder.h"
#include "ql_medium.h"
#include "quill_generator.h"
#ifdef PLAINTEX_ZIP
#include "zip_fixture.h"
#endif

namespace {

namespace fs = std::filesystem;
namespace build = ql_media_builder;

// A made-up Quill document of a body of `bodyBytes`, its tables after it, as Quill writes one.
std::string documentData(std::size_t bodyBytes, int seed) {
  std::stringstream out;
  QuillGeneratorOptions options;
  options.bodyBytes = bodyBytes;
  options.seed = static_cast<std::uint64_t>(seed) + 1;
  writeQuillDocument(out, options);
  return out.str();
}

// The image in a folder of its own, with each of its documents beside it as a file of its own
// (in `documents/`, by its whole QL name), so that the two ways of converting them read the
// same bytes from the same disk.
struct BuiltImage {
  BuiltImage(const char* name, const std::vector<build::FileSpec>& root, const std::vector<unsigned char>& bytes)
      : folder(fs::temp_directory_path() / (std::string("plaintex-media-bench-") + name)),
        file(folder / name),
        size(bytes.size()) {
    fs::remove_all(folder);
    fs::create_directories(folder / "documents");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    addDocuments(root);
  }
  ~BuiltImage() { fs::remove_all(folder); }

  void addDocuments(const std::vector<build::FileSpec>& files) {
    for (const build::FileSpec& spec : files) {
      if (spec.Type == 0xFF) {
        addDocuments(spec.Files);
        continue;
      }
      documents.push_back((folder / "documents" / spec.Name).string());
      std::ofstream(documents.back(), std::ios::binary | std::ios::trunc) << spec.Data;
      largest = std::max(largest, spec.Data.size());
    }
  }

  fs::path folder, file;
  std::size_t size;
  std::vector<std::string> documents;
  std::size_t largest = 0;
};

std::vector<build::FileSpec> qxlFiles() {
  std::vector<build::FileSpec> root;
  for (int d = 0; d < 10; ++d) {
    std::vector<build::FileSpec> files;
    for (int f = 0; f < 90; ++f)
      files.push_back(build::file("dir" + std::to_string(d) + "_file" + std::to_string(f) + "_doc", documentData(88 * 1024, d * 90 + f)));
    root.push_back(build::directory("dir" + std::to_string(d), std::move(files)));
  }
  return root;
}

const BuiltImage& qxl100MB() {
  static const std::vector<build::FileSpec> root = qxlFiles();
  // 51,200 groups of 2 KB: 100 MB.
  static const BuiltImage image("qxl.win", root, build::QxlImage(4, 51200, root).bytes());
  return image;
}

const BuiltImage& floppyHD() {
  static const std::vector<build::FileSpec> root = [] {
    std::vector<build::FileSpec> files;
    for (int f = 0; f < 50; ++f) files.push_back(build::file("note" + std::to_string(f) + "_doc", documentData(26 * 1024, f)));
    return files;
  }();
  static const BuiltImage image("hd.img", root, build::FloppyImage(build::Density::HD, root).bytes());
  return image;
}

void run(benchmark::State& state, const BuiltImage& image, bool readEvery) {
  std::size_t files = 0, read = 0;
  for (auto _ : state) {
    const MediumOpenResult opened = openMediumFile(image.file.string());
    if (!opened.Medium) {
      state.SkipWithError(opened.Error.Message.c_str());
      return;
    }
    files = opened.Medium->files().size();
    read = 0;
    if (readEvery)
      for (std::size_t i = 0; i < files; ++i) read += opened.Medium->read(i).Bytes.size();
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size));
  state.counters["files"] = static_cast<double>(files);
  state.counters["data_MB"] = static_cast<double>(read) / 1e6;
}

void QxlWin100MBList(benchmark::State& state) { run(state, qxl100MB(), false); }
void QxlWin100MBListAndReadEvery(benchmark::State& state) { run(state, qxl100MB(), true); }
void FloppyHDList(benchmark::State& state) { run(state, floppyHD(), false); }
void FloppyHDListAndReadEvery(benchmark::State& state) { run(state, floppyHD(), true); }

#ifndef _WIN32
constexpr const char* kTime = "/usr/bin/time";

struct ConverterRun {
  double seconds = 0;
  double peakMegabytes = 0;
  bool succeeded = false;
};

// The converter run on `files` into text under `output`: its wall time and peak resident memory.
// It runs under GNU time, which reports the peak of a process that it started itself: one forked
// from this process would count the images and documents this one holds as its own until its exec.
ConverterRun convert(const fs::path& output, const std::vector<std::string>& files,
                     const std::string& converter = PLAINTEX_CONVERT) {
  const fs::path peakFile = output.string() + ".peak";
  std::vector<std::string> words{kTime, "-f", "%M", "-o", peakFile.string(), converter, "-o", output.string()};
  words.insert(words.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execv(kTime, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ConverterRun run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double kilobytes = -1;
  std::ifstream(peakFile) >> kilobytes;
  run.peakMegabytes = kilobytes / 1024.0;
  run.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0 && kilobytes > 0;
  return run;
}

// Every document of the medium converted from it (the time measured), and the same documents
// from their files on disk, in each iteration; which of the two goes first changes from one
// iteration to the next, as the second run finds the first one's files still being written out.
void convertEvery(benchmark::State& state, const BuiltImage& image) {
  if (access(kTime, X_OK) != 0) {
    state.SkipWithError("no GNU time (/usr/bin/time, script/setup --test installs it) to measure the peak memory with");
    return;
  }
  double medium = 0, disk = 0, mediumPeak = 0, diskPeak = 0;
  bool mediumFirst = true;
  for (auto _ : state) {
    fs::remove_all(image.folder / "out-medium");
    fs::remove_all(image.folder / "out-disk");
    ConverterRun fromMedium, fromDisk;
    if (!mediumFirst) fromDisk = convert(image.folder / "out-disk", image.documents);
    fromMedium = convert(image.folder / "out-medium", {image.file.string()});
    if (mediumFirst) fromDisk = convert(image.folder / "out-disk", image.documents);
    mediumFirst = !mediumFirst;
    if (!fromMedium.succeeded || !fromDisk.succeeded) {
      state.SkipWithError("the converter failed, or its peak memory could not be read");
      return;
    }
    state.SetIterationTime(fromMedium.seconds);
    medium += fromMedium.seconds;
    disk += fromDisk.seconds;
    mediumPeak = std::max(mediumPeak, fromMedium.peakMegabytes);
    diskPeak = std::max(diskPeak, fromDisk.peakMegabytes);
  }
  const double documents = static_cast<double>(image.documents.size()) * static_cast<double>(state.iterations());
  state.counters["documents"] = static_cast<double>(image.documents.size());
  state.counters["medium_ms_per_doc"] = medium * 1e3 / documents;
  state.counters["disk_ms_per_doc"] = disk * 1e3 / documents;
  state.counters["medium_vs_disk"] = medium / disk;
  state.counters["peak_MB"] = mediumPeak;
  state.counters["disk_peak_MB"] = diskPeak;
  state.counters["bound_MB"] = static_cast<double>(image.size + image.largest) / (1024.0 * 1024.0);
}

void QxlWin100MBConvertEveryDocument(benchmark::State& state) { convertEvery(state, qxl100MB()); }
void FloppyHDConvertEveryDocument(benchmark::State& state) { convertEvery(state, floppyHD()); }

#ifdef PLAINTEX_ZIP
// A zip of 40 full HD floppies (the floppy above, 57.6 MB of images), as QL software travels.
struct ZipOfFloppies {
  ZipOfFloppies() : folder(fs::temp_directory_path() / "plaintex-media-bench-zip"), file(folder / "floppies.zip") {
    const BuiltImage& floppy = floppyHD();
    std::ifstream in(floppy.file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<zip_fixture::Entry> entries;
    for (int i = 0; i < 40; ++i) entries.push_back(zip_fixture::Entry{"disk" + std::to_string(i) + ".img", bytes});
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << zip_fixture::makeZip(entries);
    images = 40 * bytes.size();
    documents = 40 * floppy.documents.size();
  }
  ~ZipOfFloppies() { fs::remove_all(folder); }
  fs::path folder, file;
  std::size_t images = 0, documents = 0;
};

// Every document of the zip's floppies into text, on one job and on four (the argument), by this
// build and by the one PLAINTEX_CONVERT_BEFORE names when it names one: the peak memory, which
// holds the zip and the media under way, beside the images' sum, which a run that kept every
// medium until its end held.
void ZipOf40FloppiesConvertEveryDocument(benchmark::State& state) {
  if (access(kTime, X_OK) != 0) {
    state.SkipWithError("no GNU time (/usr/bin/time, script/setup --test installs it) to measure the peak memory with");
    return;
  }
  static const ZipOfFloppies zip;
  const char* before = std::getenv("PLAINTEX_CONVERT_BEFORE");
  const std::string jobs = std::to_string(state.range(0));
  double peak = 0, beforePeak = 0, seconds = 0;
  for (auto _ : state) {
    for (const bool earlier : {false, true}) {
      if (earlier && (!before || !*before)) continue;
      const fs::path output = zip.folder / "out";
      fs::remove_all(output);
      const ConverterRun run = convert(output, {"-j", jobs, zip.file.string()}, earlier ? before : PLAINTEX_CONVERT);
      if (!run.succeeded) {
        state.SkipWithError("the converter failed, or its peak memory could not be read");
        return;
      }
      if (earlier) {
        beforePeak = std::max(beforePeak, run.peakMegabytes);
      } else {
        state.SetIterationTime(run.seconds);
        seconds += run.seconds;
        peak = std::max(peak, run.peakMegabytes);
      }
    }
  }
  state.counters["documents"] = static_cast<double>(zip.documents);
  state.counters["ms_per_doc"] = seconds * 1e3 / (static_cast<double>(zip.documents) * static_cast<double>(state.iterations()));
  state.counters["peak_MB"] = peak;
  if (beforePeak > 0) state.counters["before_peak_MB"] = beforePeak;
  state.counters["images_MB"] = static_cast<double>(zip.images) / (1024.0 * 1024.0);
  state.counters["zip_MB"] = static_cast<double>(fs::file_size(zip.file)) / (1024.0 * 1024.0);
}
#endif
#endif

BENCHMARK(QxlWin100MBList)->Unit(benchmark::kMillisecond);
BENCHMARK(QxlWin100MBListAndReadEvery)->Unit(benchmark::kMillisecond);
BENCHMARK(FloppyHDList)->Unit(benchmark::kMillisecond);
BENCHMARK(FloppyHDListAndReadEvery)->Unit(benchmark::kMillisecond);
#ifndef _WIN32
BENCHMARK(QxlWin100MBConvertEveryDocument)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(FloppyHDConvertEveryDocument)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
#ifdef PLAINTEX_ZIP
BENCHMARK(ZipOf40FloppiesConvertEveryDocument)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
#endif
#endif

}  // namespace
