#pragma once
// A run as its user watches it: its messages on standard error, one line of progress updated in
// place beneath them (documents done of all, the one under way, MB/s, the time left, the page a
// large document has reached), and Ctrl+C, SIGTERM and SIGHUP (interruption.h), all on a thread
// of its own, so that a line is never written in the middle of another.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class RunMonitor {
 public:
  // The progress line is drawn when `progressShown`, from about a second after the start. Until
  // setEndsAtOnce(false), a signal ends the run at once.
  explicit RunMonitor(bool progressShown);
  // The thread stopped, the progress line erased.
  ~RunMonitor();
  RunMonitor(const RunMonitor&) = delete;
  RunMonitor& operator=(const RunMonitor&) = delete;

  bool progressShown() const { return progressShown_; }
  // The run is of `documents`, of `bytes` in all.
  void setRun(std::size_t documents, std::uint64_t bytes);
  // Writes whole lines on standard error, the progress line erased before them.
  void write(std::string_view lines);

  // From any thread: a document begins (shown as the one under way), a page of it is laid out,
  // a document of `bytes` is done with (whatever became of it), an output of the run is complete
  // where it belongs (in place, or on the standard output).
  void started(const std::string& name);
  void pageLaidOut(int page);
  void finished(std::uint64_t bytes);
  void converted();

  // While set, a signal ends the run at once: nothing finished waits to be put in place, and the
  // run may be waiting for the standard input or output, as long as someone else likes. Else
  // a first signal is left to the run's threads, and only a second one ends it at once.
  void setEndsAtOnce(bool atOnce) { endsAtOnce_ = atOnce; }

  // Says that the run was interrupted, and how far it came, and ends it by `signal`.
  [[noreturn]] void endInterrupted(int signal);

 private:
  void watch();
  std::string progressText(std::chrono::steady_clock::duration elapsed) const;
  void draw();
  void erase();

  const bool progressShown_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<bool> endsAtOnce_{true};
  std::atomic<bool> ending_{false};

  mutable std::mutex mutex_;  // what follows, and standard error
  std::string current_;       // the document under way
  int page_ = 0;              // its last page laid out, 0 for none
  std::size_t documents_ = 0, done_ = 0, converted_ = 0;
  std::uint64_t bytes_ = 0, bytesDone_ = 0;
  std::string drawn_;  // the progress line on the terminal now; empty when none is
  bool stopping_ = false;

  std::thread thread_;  // last: started once everything above is there
};

// In a test build: when PLAINTEX_TEST_HOLD names this point ("2 documents": the second output
// of the run is written; "3 pages": the third page of a document is laid out), writes "held" on
// the standard output and waits for the end of the standard input, saying "signalled" there when
// a signal comes meanwhile, so that a test can act at a known point of a run.
void holdForTests(std::string_view what, long count);
