#pragma once
// Ctrl+C, SIGTERM and SIGHUP as the batch converter takes them: the handler only notes the
// signal in a flag, and the run's own threads act on it: they stop after what they are doing, put in place what is finished and end
// by the signal. A closed pipe on the standard output (SIGPIPE) still ends the run at once.
#include <chrono>

// Installs the handlers; a signal that whoever started us ignores (nohup) stays ignored.
void catchInterruptions();

// The first of the signals that came, 0 while none did. Async-signal-safe, and cheap enough for
// every piece of a document's output.
int interruptingSignal();

// Waits for `timeout`, or less when woken; the number of signals that came in all. A handler
// wakes nobody (it may take no lock), so the caller looks again after every wait.
int waitForSignals(std::chrono::milliseconds timeout);
// Wakes a thread in waitForSignals, for it to look at what else it waits for.
void wakeSignalWaiter();

// Gives the signals back their default actions, for a program that has nothing left to keep;
// one that came before ends it now.
void stopCatchingInterruptions();

// Removes every named temporary not yet in place and ends the program by `signal`, as if it had
// not been caught, so that the caller sees the status of it (130 for Ctrl+C in a shell).
[[noreturn]] void endBySignal(int signal);
