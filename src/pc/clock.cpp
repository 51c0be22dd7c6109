#include "pc/clock.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

#include "pc/signals.h"

namespace pc {

namespace {
DelayHook TheDelayHook = nullptr;
}

void SetDelayHook(DelayHook hook) {
  TheDelayHook = hook;
}

std::uint64_t NowMicros() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

void DelayMs(std::uint16_t ms) {
  if (ms == 0) return;
  if (TheDelayHook != nullptr && TheDelayHook(ms)) return;
  struct timespec until;
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += ms / 1000;
  until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  for (;;) {
    struct timespec left;
    ::clock_gettime(CLOCK_MONOTONIC, &left);
    left.tv_sec = until.tv_sec - left.tv_sec;
    left.tv_nsec = until.tv_nsec - left.tv_nsec;
    if (left.tv_nsec < 0) {
      left.tv_sec -= 1;
      left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0) return;
    // Asleep on the signals' pipe, so that one noted just before the sleep
    // still ends it at once.
    struct pollfd wake = {SignalWakeFd(), POLLIN, 0};
    if (::ppoll(&wake, wake.fd >= 0 ? 1 : 0, &left, nullptr) != 0) ServiceSignals();
  }
}

}  // namespace pc
