// Signals from outside. The handlers only note what arrived; the program acts on
// it at its next wait or console call (ServiceSignals): SIGTERM, SIGINT, SIGHUP
// and SIGQUIT give the terminal back and end the process by that signal; SIGWINCH
// repaints. A crash gives the terminal back from the handler itself.
#pragma once

namespace pc {

void InstallSignalHandlers(void (*on_resize)());
void ServiceSignals();

}  // namespace pc
