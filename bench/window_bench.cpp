// Opening a 10 MB document (about 200,000 lines) in a document window, from the moment the
// open dialog is confirmed to its text shown, and saving it again with Save as; the same for
// 100 MB, with the memory the opened document takes; a document of one paragraph of 1 MB,
// with blanks and without any; and one long line of 4, 16 and 32 MB, with its peak memory.
// Goals: open 10 MB under 0.5 s; Save as of 10 MB of paragraphs under 0.5 s and of 100 MB under
// 5 s; a 100 MB document in memory under 8 times its file's size; a paragraph of 1 MB without a
// blank opened in about the time of one with blanks (it took 47 s when each display line of it
// had Qt read the rest of the paragraph); a line of 32 MB opened in a few seconds, at its peak
// under 8 times its size in memory (while the view laid a paragraph out as a whole, 4 MB took
// 227 MB more at the peak, 16 MB 726 MB, and 32 MB 1.47 GB and 9.8 s). The page view of a
// document of 1,000 pages: its first page shown within 100 ms of View, As laid out, and a step
// of a page down painted within a frame (16 ms); measured 3 ms and 1 ms, and 35 ms for End, which
// lays out every page at once.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <filesystem>
#include <fstream>

#include <malloc.h>
#include <unistd.h>

#include <QKeyEvent>

#include "application.h"
#include "page_view.h"
#include "quill_fixture.h"
#include "quill_generator.h"
#include "window_helpers.h"

namespace fs = std::filesystem;
using testing_windows::chooseFile;
using testing_windows::findItem;
using testing_windows::qpath;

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
  const fs::path path = folder() / ("big" + std::to_string(lines) + "_doc");
  if (fs::exists(path)) return path;
  std::string body;
  body.reserve(std::size_t(lines) * 50);
  for (int i = 0; i < lines; ++i) {
    body += "The quick brown fox jumps over the lazy dog ";
    body += std::to_string(1000 + i % 9000);
    body += '\0';
  }
  quill_fixture::writeFile(path.string(), quill_fixture::quillDocument("H", "F", body));
  return path;
}

// File, Open with the dialog answered by `doc`.
void openDocument(TFrmParent& parent, const fs::path& doc) {
  modal::Script script;
  script.then(chooseFile(qpath(doc)));
  findItem(parent, "&File", "&Open ...")->trigger();
}

// The current document window closed and gone.
void closeDocument() {
  FrmChild->Close();
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void OpenTenMegabytes(benchmark::State& state) {
  const fs::path doc = bigDocument(200000);
  TFrmParent parent;
  int lines = 0;
  for (auto _ : state) {
    openDocument(parent, doc);
    QApplication::processEvents();  // the text shown
    state.PauseTiming();
    lines = FrmChild->MemMain->Lines().Count();
    closeDocument();
    state.ResumeTiming();
  }
  state.counters["lines"] = lines;
  state.counters["MB"] = double(fs::file_size(doc)) / 1e6;
}

// The generator's made-up text: paragraphs of a few hundred characters, which the view wraps.
fs::path paragraphDocument(std::uint64_t bytes) {
  const fs::path path = folder() / ("paragraphs" + std::to_string(bytes) + "_doc");
  if (fs::exists(path)) return path;
  QuillGeneratorOptions options;
  options.bodyBytes = bytes;
  std::ofstream out(path, std::ios::binary);
  writeQuillDocument(out, options);
  return path;
}

// The process's resident memory in MB.
double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * double(::sysconf(_SC_PAGESIZE)) / 1e6;
}

void OpenHundredMegabytes(benchmark::State& state) {
  const fs::path doc = bigDocument(2'000'000);
  TFrmParent parent;
  double memory = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double before = residentMegabytes();
    state.ResumeTiming();
    openDocument(parent, doc);
    QApplication::processEvents();
    state.PauseTiming();
    FrmChild->MemMain->Lines().Count();  // the line list, laid out
    memory = residentMegabytes() - before;
    closeDocument();
    state.ResumeTiming();
  }
  state.counters["MB"] = double(fs::file_size(doc)) / 1e6;
  state.counters["MB in memory"] = memory;
  state.counters["memory / file"] = memory / (double(fs::file_size(doc)) / 1e6);
}

// A document of one paragraph of `bytes` letters, with a blank after every seventh one or none
// at all: the view wraps a paragraph without blanks anywhere, which lays it out otherwise.
fs::path oneParagraph(std::size_t bytes, bool blanks) {
  const fs::path path = folder() / ((blanks ? "words" : "letters") + std::to_string(bytes) + "_doc");
  if (fs::exists(path)) return path;
  std::string body(bytes, 'x');
  if (blanks)
    for (std::size_t i = 7; i < bytes; i += 8) body[i] = ' ';
  body += '\0';
  quill_fixture::writeFile(path.string(), quill_fixture::quillDocument("H", "F", body));
  return path;
}

// From the open dialog's OK to the paragraph shown, wrapped, with its line list counted.
void OpenOneParagraph(benchmark::State& state, bool blanks) {
  const fs::path doc = oneParagraph(std::size_t(state.range(0)), blanks);
  TFrmParent parent;
  int lines = 0;
  for (auto _ : state) {
    openDocument(parent, doc);
    QApplication::processEvents();
    lines = FrmChild->MemMain->Lines().Count();
    state.PauseTiming();
    closeDocument();
    state.ResumeTiming();
  }
  state.counters["lines"] = lines;
}

void OpenAParagraphWithBlanks(benchmark::State& state) { OpenOneParagraph(state, true); }
void OpenAParagraphWithoutBlanks(benchmark::State& state) { OpenOneParagraph(state, false); }

// The process's peak resident memory in MB since the last reset.
double peakMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string field;
  double kilobytes = 0;
  while (status >> field)
    if (field == "VmHWM:") status >> kilobytes;
  return kilobytes / 1e3;
}

// The memory resident now, what earlier cases freed given back first, and the peak started anew
// from it (Linux 4.0 on).
double startPeak() {
  ::malloc_trim(0);
  const double resident = residentMegabytes();
  std::ofstream("/proc/self/clear_refs") << "5";
  return resident;
}

// A document of one paragraph of `state.range(0)` MB, its one line end at its end: from the open
// dialog's OK to the text shown and its line list counted, with the peak memory above what the
// program held before. The document is opened and closed once first, so that what the program
// keeps after a first window of its size (the fonts of the threads that lay out the lines, the
// allocator's own tables) does not count as the document's.
void OpenALongLine(benchmark::State& state, bool blanks) {
  const fs::path doc = oneParagraph(std::size_t(state.range(0)) << 20, blanks);
  TFrmParent parent;
  openDocument(parent, doc);
  QApplication::processEvents();
  FrmChild->MemMain->Lines().Count();
  closeDocument();
  double peak = 0;
  int lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double before = startPeak();
    state.ResumeTiming();
    openDocument(parent, doc);
    QApplication::processEvents();
    lines = FrmChild->MemMain->Lines().Count();
    state.PauseTiming();
    QApplication::processEvents();
    peak = peakMegabytes() - before;
    closeDocument();
    state.ResumeTiming();
  }
  const double megabytes = double(fs::file_size(doc)) / 1e6;
  state.counters["lines"] = lines;
  state.counters["MB"] = megabytes;
  state.counters["peak MB"] = peak;
  state.counters["peak / file"] = peak / megabytes;
}

void OpenALongLineOfWords(benchmark::State& state) { OpenALongLine(state, true); }
void OpenALongLineOfLetters(benchmark::State& state) { OpenALongLine(state, false); }

// Save as right after the document was opened: what the background layout has not done yet is
// done then. With `widthChange`, the window is made a pixel wider first, so that all of it is.
void SaveAs(benchmark::State& state, const fs::path& doc, bool widthChange = false) {
  TFrmParent parent;
  openDocument(parent, doc);
  QApplication::processEvents();
  const fs::path out = folder() / "big.txt";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(out);  // Save as would ask before replacing it
    if (widthChange) {
      FrmChild->parentWidget()->resize(FrmChild->parentWidget()->size() + QSize(1, 0));
      QApplication::processEvents();
    }
    state.ResumeTiming();
    modal::Script script;
    script.then(chooseFile(qpath(out)));
    findItem(parent, "&File", "&Save as ...")->trigger();
  }
  state.counters["MB"] = double(fs::file_size(out)) / 1e6;
}

void SaveAsTenMegabytes(benchmark::State& state) { SaveAs(state, bigDocument(200000)); }
void SaveAsTenMegabytesOfParagraphs(benchmark::State& state) { SaveAs(state, paragraphDocument(10'000'000)); }
void SaveAsTenMegabytesOfParagraphsAfterAWidthChange(benchmark::State& state) {
  SaveAs(state, paragraphDocument(10'000'000), true);
}
void SaveAsHundredMegabytesOfParagraphs(benchmark::State& state) { SaveAs(state, paragraphDocument(100'000'000)); }

// A document of 1,000 pages and more: 1,100 paragraphs of 50 short lines each (line breaks inside
// them), with the tables Quill writes after its text.
fs::path thousandPages() {
  const fs::path path = folder() / "pages_doc";
  if (fs::exists(path)) return path;
  std::string body;
  for (int i = 1; i <= 55000; ++i) body += "Line " + std::to_string(i) + (i % 50 == 0 ? '\0' : '\n');
  quill_fixture::writeFile(path.string(), testing_windows::quillDocumentWithTables("Head", "Foot", body));
  return path;
}

void pressKey(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

// From View, As laid out to the first page painted on the screen.
void PageViewFirstPage(benchmark::State& state) {
  TFrmParent parent;
  openDocument(parent, thousandPages());
  FrmChild->SubWindow()->resize(900, 700);
  QApplication::processEvents();
  double painted = 0;
  for (auto _ : state) {
    findItem(parent, "&View", "As &laid out")->trigger();
    FrmChild->PageView1->Canvas()->repaint();
    state.PauseTiming();
    painted = double(FrmChild->PageView1->PagesPaintedInLastFrame().size());
    findItem(parent, "&View", "As &text")->trigger();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["pages painted"] = painted;
}

// One page down, painted, all pages laid out; through the whole document and on again from the top.
void PageViewScrollOnePage(benchmark::State& state) {
  TFrmParent parent;
  openDocument(parent, thousandPages());
  FrmChild->SubWindow()->resize(900, 700);
  findItem(parent, "&View", "As &laid out")->trigger();
  QApplication::processEvents();  // the window on the screen
  PageView* view = FrmChild->PageView1;
  QWidget* canvas = view->Canvas()->parentWidget();
  pressKey(canvas, Qt::Key_End);  // every page laid out
  pressKey(canvas, Qt::Key_Home);
  canvas->repaint();
  for (auto _ : state) {
    if (view->CurrentPage() + 1 == view->PageCount()) {
      state.PauseTiming();
      pressKey(canvas, Qt::Key_Home);
      view->Canvas()->repaint();
      state.ResumeTiming();
    }
    pressKey(canvas, Qt::Key_PageDown);
    view->Canvas()->repaint();
  }
  state.counters["pages"] = view->PageCount();
  state.counters["painted in the last frame"] = double(view->PagesPaintedInLastFrame().size());
}

// From View, As laid out to the last page shown with End: every page laid out at once, the one
// place where the view waits for the whole layout (Ctrl+A and Find do too).
void PageViewLastPage(benchmark::State& state) {
  TFrmParent parent;
  openDocument(parent, thousandPages());
  FrmChild->SubWindow()->resize(900, 700);
  QApplication::processEvents();
  for (auto _ : state) {
    findItem(parent, "&View", "As &laid out")->trigger();
    pressKey(FrmChild->PageView1->Canvas()->parentWidget(), Qt::Key_End);
    FrmChild->PageView1->Canvas()->repaint();
    state.PauseTiming();
    findItem(parent, "&View", "As &text")->trigger();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["pages"] = FrmChild->PageView1->PageCount();
}

BENCHMARK(PageViewFirstPage)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(PageViewScrollOnePage)->Unit(benchmark::kMillisecond)->Iterations(500);
BENCHMARK(PageViewLastPage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OpenTenMegabytes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(SaveAsTenMegabytes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(SaveAsTenMegabytesOfParagraphs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SaveAsTenMegabytesOfParagraphsAfterAWidthChange)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(OpenAParagraphWithBlanks)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1 << 20);
BENCHMARK(OpenAParagraphWithoutBlanks)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(1 << 18)->Arg(1 << 20);
BENCHMARK(OpenALongLineOfWords)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(4)->Arg(16)->Arg(32);
BENCHMARK(OpenALongLineOfLetters)->Unit(benchmark::kMillisecond)->Iterations(1)->Arg(32);
BENCHMARK(OpenHundredMegabytes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SaveAsHundredMegabytesOfParagraphs)->Unit(benchmark::kMillisecond)->Iterations(1);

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
