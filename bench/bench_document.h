#pragma once
// A generated Quill document for the benchmarks that read one: written once, before its first
// case, and removed at exit; and the rate of a case in MB/s (10^6 bytes of the Quill file a
// second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "quill_generator.h"

class BenchDocument {
 public:
  BenchDocument(const std::filesystem::path& name, const QuillGeneratorOptions& options) : name_(name.string()) {
    std::filesystem::create_directories(name.parent_path());
    std::ofstream out(name_, std::ios::binary | std::ios::trunc);
    writeQuillDocument(out, options);
    out.close();
    size_ = std::filesystem::file_size(name_);
  }
  ~BenchDocument() {
    std::error_code ignored;
    std::filesystem::remove(name_, ignored);
  }
  BenchDocument(const BenchDocument&) = delete;
  BenchDocument& operator=(const BenchDocument&) = delete;

  const std::string& name() const { return name_; }
  double megabytes() const { return static_cast<double>(size_) / 1e6; }

 private:
  std::string name_;
  std::uintmax_t size_ = 0;
};

inline void reportRate(benchmark::State& state, const BenchDocument& document) {
  state.counters["MB/s"] =
      benchmark::Counter(document.megabytes() * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
