// The settings store on a registry file grown to 100,000 entries (other keys' values, as another
// program or a hostile hand could leave them): the load and the save of the main window's
// settings, each on the real file (goal: both together under a second). And a file of one key
// nested half a million deep (`[a\a\a\...]`, 1 MB, as a hostile hand could leave it): the start
// of the program reads it in time and memory linear in its size (goal: under a second).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings.h"

namespace {

namespace fs = std::filesystem;

// 1,000 sections of 100 values each, then the settings key.
void writeGrownFile(const fs::path& name, int entries) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << "REGEDIT4\r\n\r\n";
  for (int i = 0; i < entries; ++i) {
    if (i % 100 == 0) out << "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other\\Key" << i / 100 << "]\r\n";
    out << "\"Value" << i << "\"=dword:" << std::hex << i << std::dec << "\r\n";
  }
  out << "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Plaintex]\r\n";
}

struct GrownRegistry {
  GrownRegistry() {
    fs::create_directories(folder);
    writeGrownFile(file, 100000);
    setenv("PLAINTEX_REGISTRY", file.c_str(), 1);
    // One save first, so that every value of the load is there.
    std::unique_ptr<TRegistry> registry = OpenSettingsKey();
    SaveSettings(*registry, TSettings{});
  }
  ~GrownRegistry() { fs::remove_all(folder); }
  fs::path folder = fs::temp_directory_path() / "plaintex-registry-bench";
  fs::path file = folder / "Plaintex.reg";
};

GrownRegistry& registryFile() {
  static GrownRegistry instance;
  return instance;
}

void LoadOf100000Entries(benchmark::State& state) {
  registryFile();
  for (auto _ : state) {
    std::unique_ptr<TRegistry> registry = OpenSettingsKey();
    TSettings settings;
    if (LoadSettings(*registry, settings) != TLoadStep::BackGround) state.SkipWithError("the load stopped early");
    benchmark::DoNotOptimize(settings);
  }
}
BENCHMARK(LoadOf100000Entries)->Unit(benchmark::kMillisecond);

void SaveOf100000Entries(benchmark::State& state) {
  registryFile();
  for (auto _ : state) {
    std::unique_ptr<TRegistry> registry = OpenSettingsKey();
    if (!SaveSettings(*registry, TSettings{})) state.SkipWithError("save failed");
  }
}
BENCHMARK(SaveOf100000Entries)->Unit(benchmark::kMillisecond);

// The settings load on a file whose one other key is nested `bytes` deep.
void LoadBesideANestedKey(benchmark::State& state) {
  const fs::path folder = fs::temp_directory_path() / "plaintex-registry-nested-bench";
  const fs::path file = folder / "Plaintex.reg";
  fs::create_directories(folder);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE";
    for (std::int64_t i = 0; i < state.range(0) / 2; ++i) out << "\\a";
    out << "]\r\n\"Value\"=dword:00000001\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\Plaintex]\r\n";
  }
  setenv("PLAINTEX_REGISTRY", file.c_str(), 1);
  for (auto _ : state) {
    std::unique_ptr<TRegistry> registry = OpenSettingsKey();
    TSettings settings;
    benchmark::DoNotOptimize(LoadSettings(*registry, settings));
  }
  fs::remove_all(folder);
  setenv("PLAINTEX_REGISTRY", registryFile().file.c_str(), 1);
}
BENCHMARK(LoadBesideANestedKey)->Arg(128 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
