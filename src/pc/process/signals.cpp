#include "pc/process/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/process/process_exit.h"

namespace pc {

namespace {

volatile sig_atomic_t pending_end = 0;
volatile sig_atomic_t pending_resize = 0;
volatile sig_atomic_t pending_stop = 0;
volatile sig_atomic_t ending_by = 0;  // the signal whose end has begun
int wake_read = -1;
int wake_write = -1;
volatile sig_atomic_t woken = 0;  // a byte may be in the pipe
void (*resize_handler)() = nullptr;
void (*stop_handler)() = nullptr;
void (*continue_handler)() = nullptr;
void (*give_back_now)() = nullptr;  // async-signal-safe

// A byte in the pipe for every signal noted: a wait that watches its read end
// wakes even when the signal came just before the wait began.
void Wake() {
  const int saved = errno;
  woken = 1;
  const char byte = 0;
  ssize_t ignored = ::write(wake_write, &byte, 1);
  (void)ignored;
  errno = saved;
}

void NoteEnd(int sig) {
  pending_end = sig;
  Wake();
}
void NoteResize(int) {
  pending_resize = 1;
  Wake();
}
void NoteStop(int) {
  pending_stop = 1;
  Wake();
}

// Ends the process by the signal itself, so the parent sees how it ended.
[[noreturn]] void DieBySignal(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void GiveBackNow() {
  if (give_back_now != nullptr) give_back_now();
}

// The end's give-back could not get out within its second (a terminal that is
// never read): give the modes back without waiting and end by the signal anyway.
void EndByAlarm(int) {
  GiveBackNow();
  DieBySignal(ending_by);
}

void DrainWakePipe() {
  char bytes[64];
  while (::read(wake_read, bytes, sizeof bytes) > 0) {
  }
}

void OnCrash(int sig) {
  GiveBackNow();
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

void InstallSignalHandlers(void (*on_resize)(), void (*on_stop)(), void (*on_continue)(),
                           void (*on_give_back_now)()) {
  resize_handler = on_resize;
  stop_handler = on_stop;
  continue_handler = on_continue;
  give_back_now = on_give_back_now;
  int pipe_fds[2];
  if (wake_read < 0 && ::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    wake_read = pipe_fds[0];
    wake_write = pipe_fds[1];
  }
  Install(SIGTSTP, NoteStop);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) Install(sig, NoteEnd);
  Install(SIGWINCH, NoteResize);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Install(sig, OnCrash);
  ::signal(SIGPIPE, SIG_IGN);
}

int SignalWakeFd() {
  return wake_read;
}

bool EndSignalPending() {
  return pending_end != 0 && ending_by == 0;
}

bool SignalNoted() {
  return pending_end != 0 || pending_resize != 0 || pending_stop != 0;
}

int EndingSignal() {
  return ending_by;
}

void ServiceSignals() {
  // Emptied before the flags are read: a signal from here on leaves a new byte.
  // Only when a handler wrote to it, so that the byte loop pays no read for it.
  if (wake_read >= 0 && woken) {
    woken = 0;
    DrainWakePipe();
  }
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
  EndIfSignalled();
}

void EndByHangUp() {
  pending_end = SIGHUP;
  EndIfSignalled();
  // Already ending by a signal: that end goes on, by the same signal.
  DieBySignal(ending_by);
}

void EndIfSignalled() {
  int sig = pending_end;
  if (sig == 0 || ending_by != 0) return;
  ending_by = sig;
  Install(SIGALRM, EndByAlarm);
  ::alarm(1);
  RunPlatformCleanups();
  WriteDeferredMessages();
  DieBySignal(sig);
}

}  // namespace pc
