#include "pc/clock.h"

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
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
    ServiceSignals();
}

}  // namespace pc
