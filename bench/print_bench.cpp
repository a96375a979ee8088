// Prints documents of 100 and 1,000 pages to PDF through the printing component and the real
// printer. Reports the time of each print (goal: under 10 s for 1,000 pages) and how much the
// resident memory rises while the job runs: beyond the document already held by the view, that
// rise must not grow with the page count. The "wide" rows print from a view wider than the
// page, whose every line the print breaks into three or four to fit the paper.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "application.h"
#include "memoprint.h"

namespace {

// Resident and peak resident memory of this process, in KiB.
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// Resets the peak to the current resident size, so the next peak is the job's own.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Result {
  double seconds;
  long riseKiB;
  qint64 pdfBytes;
};

Result printPages(int pages, bool wide, const QString& pdf) {
  TMemo memo;
  memo.resize(wide ? 4000 : 1200, 400);
  memo.show();
  TMemoPrint print;
  print.MemoName = &memo;
  print.PrintHeader = true;
  print.PrintFooter = true;
  print.Title = QStringLiteral("print_bench");
  print.OnNewPage = [](TMemoPrint* sender, int page, int total) {
    sender->HeaderText = QStringLiteral("print_bench Page %1 of %2").arg(page).arg(total);
    sender->FooterText = QStringLiteral("Footer Page %1").arg(page);
  };

  Printer().Device().setOutputFileName(pdf);
  Printer().SetCanvasFont(memo.Font());
  const int bodyLines = Printer().PageHeight() / Printer().TextHeight(QStringLiteral("X")) - 4;
  const std::string sentence = " of the benchmark document, a sentence of ordinary length.";
  memo.Lines().BeginUpdate();
  if (wide) {
    // About 3.3 page widths a line: every line prints as four lines, the last one shorter.
    const int lines = pages * bodyLines / 4;
    for (int i = 0; i < lines; ++i) {
      std::string line = "Line " + std::to_string(i);
      for (int k = 0; k < 6; ++k) line += sentence;
      memo.Lines().Add(line);
    }
  } else {
    for (int i = 0; i < pages * bodyLines; ++i) memo.Lines().Add("Line " + std::to_string(i) + sentence);
  }
  memo.Lines().EndUpdate();
  memo.Lines().Count();  // the view lays the document out before the job, as on screen

  const long before = statusKiB("VmRSS:");
  resetPeak();
  const auto start = std::chrono::steady_clock::now();
  print.Execute();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return {took.count(), statusKiB("VmHWM:") - before, QFileInfo(pdf).size()};
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication application(argc, argv);
  QTemporaryDir dir;
  Printer().Device().setOutputFormat(QPrinter::PdfFormat);
  std::printf("%8s %6s %10s %16s %12s\n", "pages", "view", "seconds", "memory rise KiB", "PDF KiB");
  for (bool wide : {false, true})
    for (int pages : {100, 1000}) {
      const Result r = printPages(pages, wide, dir.filePath(QStringLiteral("bench.pdf")));
      std::printf("%8d %6s %10.2f %16ld %12lld\n", pages, wide ? "wide" : "narrow", r.seconds,
                  r.riseKiB, r.pdfBytes / 1024);
    }
  return 0;
}
