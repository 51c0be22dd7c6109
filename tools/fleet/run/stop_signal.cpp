/*
 * Keeps the latest stop signal in a flag; as SA_RESTART is not set, a blocking poll returns early
 * and its caller can ask.
 */
#include "run/stop_signal.h"

#include <csignal>
#include <initializer_list>

namespace fleet {

namespace {

volatile std::sig_atomic_t stop_signal = 0;

void OnStopSignal(int sig) {
  stop_signal = sig;
}

}  // namespace

void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaction(sig, &action, nullptr);
}

int StopSignal() {
  return stop_signal;
}

}  // namespace fleet
