#include "run_monitor.h"

#include <cstdio>
#include <cstdlib>

#include "caption_text.h"
#include "interruption.h"
#include "options.h"
#include "quill_reader.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;

// How often the signals are looked at, how often the line is drawn again, and how long a run
// goes before it is shown at all: a run that ends sooner says nothing, as before.
constexpr auto kTick = 50ms;
constexpr int kTicksPerDrawing = 4;
constexpr auto kQuietStart = 1s;

// The line goes back to the start of the terminal's line, and what it covered is cleared behind
// it (ECMA-48's Erase in Line), so that a shorter line leaves nothing of a longer one.
constexpr const char* kLineStart = "\r";
constexpr const char* kClearToEnd = "\x1b[K";

// The terminal's width, so that the line never wraps: a wrapped line could not be drawn again in
// place.
std::size_t terminalColumns() {
#ifndef _WIN32
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

// The text cut to `columns` characters, a UTF-8 sequence never split (terminalText has escaped
// everything else a terminal would take for a command).
std::string fitted(const std::string& text, std::size_t columns) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++characters > columns) return text.substr(0, i);
  }
  return text;
}

std::string documentsText(std::size_t count, std::size_t of) {
  return withThousands(static_cast<std::int64_t>(count)) + " of " + withThousands(static_cast<std::int64_t>(of)) +
         (of == 1 ? " document" : " documents");
}

// 1:05, or 1:02:05 past an hour.
std::string clockText(long long seconds) {
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

}  // namespace

RunMonitor::RunMonitor(bool progressShown) : progressShown_(progressShown), thread_([this] { watch(); }) {}

RunMonitor::~RunMonitor() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wakeSignalWaiter();
  thread_.join();
  const std::lock_guard<std::mutex> lock(mutex_);
  erase();
}

void RunMonitor::write(std::string_view lines) {
  const std::lock_guard<std::mutex> lock(mutex_);
  erase();
  std::fwrite(lines.data(), 1, lines.size(), stderr);
}

void RunMonitor::setRun(std::size_t documents, std::uint64_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  documents_ = documents;
  bytes_ = bytes;
}

void RunMonitor::started(const std::string& name) {
  const std::lock_guard<std::mutex> lock(mutex_);
  current_ = name;
  page_ = 0;
}

void RunMonitor::pageLaidOut(int page) {
  const std::lock_guard<std::mutex> lock(mutex_);
  page_ = page;
}

void RunMonitor::finished(std::uint64_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  bytesDone_ += bytes;
  page_ = 0;  // until the next one says its first
}

void RunMonitor::converted() {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++converted_;
}

void RunMonitor::endInterrupted(int signal) {
  // Both the run's thread and the watching one may come here: the first one ends it.
  if (ending_.exchange(true))
    for (;;) std::this_thread::sleep_for(1h);
  // Held to the end, so that no other line starts after this one.
  mutex_.lock();
  erase();
  const std::string line =
      std::string(kProgram) + ": interrupted: " + documentsText(converted_, documents_) + " converted\n";
  std::fputs(line.c_str(), stderr);
  endBySignal(signal);
}

void RunMonitor::watch() {
  for (int tick = 1;; ++tick) {
    const int signals = waitForSignals(kTick);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    if (signals > 1 || (signals == 1 && endsAtOnce_)) endInterrupted(interruptingSignal());
    if (progressShown_ && tick % kTicksPerDrawing == 0) draw();
  }
}

std::string RunMonitor::progressText(std::chrono::steady_clock::duration elapsed) const {
  std::string text = documentsText(done_, documents_);
  if (page_ > 0) text += ", page " + withThousands(page_);
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (bytesDone_ > 0 && seconds > 0) {
    const double rate = static_cast<double>(bytesDone_) / seconds;
    char speed[32];
    // A run of small documents, or one held up, goes slower than a tenth of a MB a second: its
    // rate in smaller units rather than "0.0 MB/s".
    if (rate >= 1e6)
      std::snprintf(speed, sizeof speed, ", %.1f MB/s", rate / 1e6);
    else if (rate >= 1e3)
      std::snprintf(speed, sizeof speed, ", %.1f KB/s", rate / 1e3);
    else
      std::snprintf(speed, sizeof speed, ", %.0f B/s", rate);
    text += speed;
    if (bytes_ > bytesDone_) text += ", " + clockText(static_cast<long long>((bytes_ - bytesDone_) / rate + 0.5)) + " left";
  }
  if (!current_.empty()) text += ": " + terminalText(current_);
  return text;
}

void RunMonitor::draw() {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto elapsed = std::chrono::steady_clock::now() - start_;
  if (elapsed < kQuietStart) return;
  // The last column stays free: a terminal that wraps at it would move to the next line.
  // Built by appending: GCC 12 at -O3 takes the sum of the three for an overlapping copy.
  std::string line = kLineStart;
  line += fitted(progressText(elapsed), terminalColumns() - 1);
  line += kClearToEnd;
  if (line == drawn_) return;
  std::fputs(line.c_str(), stderr);
  drawn_ = line;
}

void RunMonitor::erase() {
  if (drawn_.empty()) return;
  std::fputs(kLineStart, stderr);
  std::fputs(kClearToEnd, stderr);
  drawn_.clear();
}

void holdForTests(std::string_view what, long count) {
#if defined(PLAINTEX_TEST_HOOKS) && !defined(_WIN32)
  static const char* const asked = std::getenv("PLAINTEX_TEST_HOLD");
  if (!asked || std::to_string(count) + " " + std::string(what) != asked) return;
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  for (bool said = false;;) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&input, 1, 10);
    if (!said && interruptingSignal()) {
      std::fputs("signalled\n", stdout);
      std::fflush(stdout);
      said = true;
    }
    char byte;
    if (ready > 0 && ::read(STDIN_FILENO, &byte, 1) >= 0) return;
  }
#else
  (void)what;
  (void)count;
#endif
}
