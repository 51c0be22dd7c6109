#include "pc/signals.h"

#include <signal.h>

#include <cstring>

#include "pc/display/terminal.h"
#include "pc/dos/process_exit.h"

namespace pc {

namespace {

volatile sig_atomic_t pending_end = 0;
volatile sig_atomic_t pending_resize = 0;
volatile sig_atomic_t pending_stop = 0;
void (*resize_handler)() = nullptr;
void (*stop_handler)() = nullptr;
void (*continue_handler)() = nullptr;

void NoteEnd(int sig) {
  pending_end = sig;
}
void NoteResize(int) {
  pending_resize = 1;
}
void NoteStop(int) {
  pending_stop = 1;
}

void OnCrash(int sig) {
  TerminalGiveBackFromSignal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait wakes up to see the flag
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void InstallSignalHandlers(void (*on_resize)(), void (*on_stop)(), void (*on_continue)()) {
  resize_handler = on_resize;
  stop_handler = on_stop;
  continue_handler = on_continue;
  Install(SIGTSTP, NoteStop);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) Install(sig, NoteEnd);
  Install(SIGWINCH, NoteResize);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Install(sig, OnCrash);
  ::signal(SIGPIPE, SIG_IGN);
}

void ServiceSignals() {
  if (pending_stop) {
    pending_stop = 0;
    if (stop_handler != nullptr) stop_handler();
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGTSTP);  // stopped here until SIGCONT
    Install(SIGTSTP, NoteStop);
    if (continue_handler != nullptr) continue_handler();
  }
  if (pending_resize) {
    pending_resize = 0;
    if (resize_handler != nullptr) resize_handler();
  }
  int sig = pending_end;
  if (sig == 0) return;
  // A hang-up of our own terminal is left to the console, whose next read or write
  // fails and ends the run as a run-time error.
  if (sig == SIGHUP && TerminalHungUp()) {
    pending_end = 0;
    return;
  }
  RunPlatformCleanups();
  WriteDeferredMessages();
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace pc
