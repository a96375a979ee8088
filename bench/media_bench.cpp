// The QL media reader on a 100 MB QXL.WIN container (900 files of 100 KB in ten directories) and
// a full 1.44 MB floppy (HD), both built by tools/ql_media_builder.h and read from a file on disk:
// opening and listing alone, and listing and reading every file, in MB of the medium a second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ql_media_builder.h"
#include "ql_medium.h"

namespace {

namespace fs = std::filesystem;
namespace build = ql_media_builder;

// `length` bytes of a Quill document's look: its file header, then text.
std::string documentData(std::size_t length, int seed) {
  std::string data("\x00\x14vrm1qdf0", 10);
  while (data.size() < length) data += "Line " + std::to_string(seed++) + " of the made-up text.\n";
  data.resize(length);
  return data;
}

struct BuiltImage {
  explicit BuiltImage(const char* name, const std::vector<unsigned char>& bytes)
      : file(fs::temp_directory_path() / (std::string("plaintex-media-bench-") + name)), size(bytes.size()) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~BuiltImage() { fs::remove(file); }
  fs::path file;
  std::size_t size;
};

const BuiltImage& qxl100MB() {
  static const BuiltImage image("qxl.win", [] {
    std::vector<build::FileSpec> root;
    for (int d = 0; d < 10; ++d) {
      std::vector<build::FileSpec> files;
      for (int f = 0; f < 90; ++f)
        files.push_back(build::file("dir" + std::to_string(d) + "_file" + std::to_string(f) + "_doc", documentData(100 * 1024, d * 90 + f)));
      root.push_back(build::directory("dir" + std::to_string(d), std::move(files)));
    }
    // 51,200 groups of 2 KB: 100 MB.
    return build::QxlImage(4, 51200, root).bytes();
  }());
  return image;
}

const BuiltImage& floppyHD() {
  static const BuiltImage image("hd.img", [] {
    std::vector<build::FileSpec> root;
    for (int f = 0; f < 45; ++f) root.push_back(build::file("note" + std::to_string(f) + "_doc", documentData(30 * 1024, f)));
    return build::FloppyImage(build::Density::HD, root).bytes();
  }());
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

BENCHMARK(QxlWin100MBList)->Unit(benchmark::kMillisecond);
BENCHMARK(QxlWin100MBListAndReadEvery)->Unit(benchmark::kMillisecond);
BENCHMARK(FloppyHDList)->Unit(benchmark::kMillisecond);
BENCHMARK(FloppyHDListAndReadEvery)->Unit(benchmark::kMillisecond);

}  // namespace
