// Signals from outside. The handlers only note what arrived; the program acts on
// it at its next wait or console call (ServiceSignals): SIGTERM, SIGINT, SIGHUP
// and SIGQUIT give the terminal back and end the process by that signal; SIGTSTP
// lends the terminal back and stops, and the program takes it again when it is
// continued; SIGWINCH repaints. A crash gives the terminal back from the handler
// itself.
#pragma once

namespace pc {

// on_resize repaints after SIGWINCH; on_stop and on_continue lend the terminal
// and take it back around a stop.
void InstallSignalHandlers(void (*on_resize)(), void (*on_stop)(), void (*on_continue)());
void ServiceSignals();

}  // namespace pc
