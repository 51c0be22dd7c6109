// Signals from outside. The handlers only note what arrived; the program acts on
// it at its next wait or console call (ServiceSignals): SIGTERM, SIGINT, SIGHUP
// and SIGQUIT give the terminal back and end the process by that signal; SIGTSTP
// lends the terminal back and stops, and the program takes it again when it is
// continued; SIGWINCH repaints. A crash gives the terminal back from the handler
// itself. Once an end has begun, its give-back gets a second to get out to the
// terminal; then the process ends by the signal anyway.
#pragma once

namespace pc {

// on_resize repaints after SIGWINCH; on_stop and on_continue lend the terminal
// and take it back around a stop; on_give_back_now gives it back with
// async-signal-safe calls only, from a crash or an end whose give-back is stuck.
void InstallSignalHandlers(void (*on_resize)(), void (*on_stop)(), void (*on_continue)(),
                           void (*on_give_back_now)());
void ServiceSignals();
// Only the end: when a signal that ends the run is pending, ends it (never
// returns); for a wait that cannot take a repaint or a stop just then.
void EndIfSignalled();
// The terminal hung up (closed, or its session dropped): the run ends as a
// SIGHUP ends it, whether or not the signal itself reaches this process.
[[noreturn]] void EndByHangUp();

// Readable from the moment a signal is noted until ServiceSignals has run: a wait
// that also watches it cannot miss a signal that came just before it began.
int SignalWakeFd();
// A signal that ends the run has come and its end has not begun yet.
bool EndSignalPending();
// Any signal waits for ServiceSignals.
bool SignalNoted();
// The signal the run is ending by, while its clean-ups run; 0 otherwise.
int EndingSignal();

}  // namespace pc
