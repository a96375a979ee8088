// plaintex-convert: the batch converter. Converts any number of Quill documents in one go, on
// the same reader and writer as the windows program.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch.h"
#include "interruption.h"
#include "options.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <filesystem>

#include "file_name.h"
#else
#include <csignal>
#endif

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// A formatted document takes some megabytes (its model, its XML, its archive) and gives them back
// at its end; glibc would return them to the system after each document and fault fresh pages in
// for the next, a fifth of a batch's time on small documents. Kept, they serve the next one; a
// run's peak stays what its largest document takes.
void keepFreedMemory() {
#ifdef __GLIBC__
  constexpr int kKept = 256 << 20;
  mallopt(M_TRIM_THRESHOLD, kKept);
  mallopt(M_MMAP_THRESHOLD, kKept);
#endif
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
#ifdef _WIN32
  // The narrow argv is in the ANSI code page; file names travel as UTF-8.
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide && i < count; ++i) arguments.push_back(utf8FromPath(std::filesystem::path(wide[i])));
  LocalFree(wide);
  return arguments;
#else
  return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The same bytes on every platform: texts keep their CR LF, messages end in a line feed.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#else
  // A write beyond a file-size limit is then an error we report, not a signal that kills us.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  catchInterruptions();
  keepFreedMemory();
  Options options;
  bool allConverted = false;
  try {
    if (!parseOptions(commandLineArguments(argc, argv), options)) return 0;
    options.sourceDate = sourceDateEpoch(std::getenv("SOURCE_DATE_EPOCH"));
    allConverted = convertAll(options);
  } catch (const UsageError& error) {
    printError(error.message);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    return 2;
  }
  // The run is over and nothing waits to be put in place: a signal from now on ends the program
  // as it would any other.
  stopCatchingInterruptions();
  if (std::fflush(stdout) != 0) {
    printError("standard output: write error");
    allConverted = false;
  }
  return allConverted ? 0 : 1;
}
