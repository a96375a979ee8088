// Opening a 10 MB document (about 200,000 lines) in a document window, from the moment the
// open dialog is confirmed to its text shown, and saving it again with Save as.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileDialog>
#include <QMenuBar>
#include <filesystem>
#include <fstream>

#include "application.h"
#include "child.h"
#include "modal.h"
#include "parent.h"
#include "quill_generator.h"

namespace fs = std::filesystem;

namespace {

fs::path folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("plaintex-window-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// A Quill file of `lines` lines of 48 printable bytes each, ended by paragraph ends.
fs::path bigDocument(int lines) {
  const fs::path path = folder() / "big_doc";
  std::string body;
  body.reserve(std::size_t(lines) * 50);
  for (int i = 0; i < lines; ++i) {
    body += "The quick brown fox jumps over the lazy dog ";
    body += std::to_string(1000 + i % 9000);
    body += '\0';
  }
  std::string file(20, '\0');
  file.replace(2, 8, "vrm1qdf0");
  const std::uint32_t end = std::uint32_t(20 + 2 + 2 + body.size());
  for (int i = 0; i < 4; ++i) file[std::size_t(10 + i)] = char(end >> (24 - 8 * i));
  file += "H";
  file += '\0';
  file += "F";
  file += '\0';
  file += body;
  std::ofstream(path, std::ios::binary) << file;
  return path;
}

QAction* item(QMainWindow& w, const QString& menu, const QString& caption) {
  for (QAction* top : w.menuBar()->actions())
    if (top->text() == menu)
      for (QAction* a : top->menu()->actions())
        if (a->text() == caption) return a;
  return nullptr;
}

void OpenTenMegabytes(benchmark::State& state) {
  const fs::path doc = bigDocument(200000);
  TFrmParent parent;
  int lines = 0;
  for (auto _ : state) {
    modal::Script script;
    script.then([&](QDialog& d) {
      dynamic_cast<QFileDialog&>(d).selectFile(QString::fromStdString(doc.string()));
      return int(QDialog::Accepted);
    });
    item(parent, "&File", "&Open ...")->trigger();
    QApplication::processEvents();  // the text shown
    state.PauseTiming();
    lines = FrmChild->MemMain->Lines().Count();
    FrmChild->Close();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  state.counters["lines"] = lines;
  state.counters["MB"] = double(fs::file_size(doc)) / 1e6;
}

// The generator's made-up text: paragraphs of a few hundred characters, which the view wraps.
fs::path paragraphDocument() {
  const fs::path path = folder() / "paragraphs_doc";
  QuillGeneratorOptions options;
  options.bodyBytes = 10'000'000;
  std::ofstream out(path, std::ios::binary);
  writeQuillDocument(out, options);
  return path;
}

void SaveAs(benchmark::State& state, const fs::path& doc) {
  TFrmParent parent;
  {
    modal::Script script;
    script.then([&](QDialog& d) {
      dynamic_cast<QFileDialog&>(d).selectFile(QString::fromStdString(doc.string()));
      return int(QDialog::Accepted);
    });
    item(parent, "&File", "&Open ...")->trigger();
    QApplication::processEvents();
  }
  const fs::path out = folder() / "big.txt";
  for (auto _ : state) {
    modal::Script script;
    script.then([&](QDialog& d) {
      dynamic_cast<QFileDialog&>(d).selectFile(QString::fromStdString(out.string()));
      return int(QDialog::Accepted);
    });
    item(parent, "&File", "&Save as ...")->trigger();
  }
  state.counters["MB"] = double(fs::file_size(out)) / 1e6;
}

void SaveAsTenMegabytes(benchmark::State& state) { SaveAs(state, bigDocument(200000)); }
void SaveAsTenMegabytesOfParagraphs(benchmark::State& state) { SaveAs(state, paragraphDocument()); }

BENCHMARK(OpenTenMegabytes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SaveAsTenMegabytes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(SaveAsTenMegabytesOfParagraphs)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int qtArgc = 1;
  static char* qtArgv[] = {argv[0], nullptr};
  TApplication application(qtArgc, qtArgv);
  application.SetTitle(QStringLiteral("Plaintex 2"));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(folder());
  return 0;
}
