#include "interruption.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>

#include "file_replacement.h"

namespace {

std::atomic<int> firstSignal{0};
std::atomic<int> signalCount{0};
static_assert(std::atomic<int>::is_always_lock_free);

// What wakes a waiting thread before its time, other than a signal. The handler touches none of
// it (a handler may not take a lock): the waiting thread looks at the count each time it wakes,
// which is often enough for a person at a keyboard, and costs no descriptor.
std::mutex wakeUpMutex;
std::condition_variable wokenUp;
bool woken = false;

#ifndef _WIN32
extern "C" void noteInterruption(int signal) {
  int none = 0;
  firstSignal.compare_exchange_strong(none, signal);
  signalCount.fetch_add(1);
}

// A closed pipe on the standard output ends the run quietly with the signal's status, as cat and
// tr end when `head` has read enough: at once, from the handler, since the write that raised it
// would otherwise report an error first. It leaves no temporary behind either.
extern "C" void removeTemporariesAndDie(int signal) {
  RemovePendingTemporaries();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void install(int signal, void (*handler)(int), const sigset_t& blocked) {
  struct sigaction previous {};
  sigaction(signal, nullptr, &previous);
  if (previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = blocked;
  // A read or write the signal comes in stays under way; the run looks at the flag after it.
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}
#endif

}  // namespace

void catchInterruptions() {
#ifndef _WIN32
  constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  // The others wait while one is handled.
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal : kSignals) sigaddset(&blocked, signal);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) install(signal, noteInterruption, blocked);
  install(SIGPIPE, removeTemporariesAndDie, blocked);
#endif
}

void stopCatchingInterruptions() {
#ifndef _WIN32
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler == noteInterruption) std::signal(signal, SIG_DFL);
  }
#endif
  if (const int signal = interruptingSignal()) endBySignal(signal);
}

int interruptingSignal() { return firstSignal.load(std::memory_order_relaxed); }

int waitForSignals(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(wakeUpMutex);
  wokenUp.wait_for(lock, timeout, [] { return woken; });
  woken = false;
  return signalCount.load();
}

void wakeSignalWaiter() {
  const std::lock_guard<std::mutex> lock(wakeUpMutex);
  woken = true;
  wokenUp.notify_all();
}

void endBySignal(int signal) {
  RemovePendingTemporaries();
  std::signal(signal, SIG_DFL);
#ifndef _WIN32
  // Delivered to this thread, which does not block it: the default action ends the process.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
#endif
  std::raise(signal);
  std::_Exit(128 + signal);
}
