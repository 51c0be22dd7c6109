/*
 * Reads the monotonic clock in microseconds, sleeps against a deadline on it, and formats wall
 * time as ISO 8601 text. A delay is offered to the registered hook first and is slept here only
 * when the hook declines it.
 */
#include "pc/clock.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "pc/hook_slot.h"
#include "pc/process/signals.h"

namespace pc {

namespace {
DelayHook TheDelayHook = nullptr;
}

void SetDelayHook(DelayHook hook) {
  SetHookSlot(TheDelayHook, hook, "delay");
}

std::int64_t NowMicros() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void DelayMs(std::uint16_t ms) {
  if (ms == 0) return;
  if (TheDelayHook != nullptr && TheDelayHook(ms)) return;
  const std::int64_t until = NowMicros() + std::int64_t{ms} * 1000;
  // The remainder is worked out afresh on each pass, so a sleep cut short by a signal goes on for
  // what is left: 250 ms with 100 already slept rests 150 more.
  for (std::int64_t left = until - NowMicros(); left >= 0; left = until - NowMicros()) {
    const struct timespec rest = {static_cast<time_t>(left / 1000000),
                                  static_cast<long>(left % 1000000) * 1000};
    // Asleep on the signals' pipe, so that one noted just before the sleep
    // still ends it at once.
    struct pollfd wake = {SignalWakeFd(), POLLIN, 0};
    if (::ppoll(&wake, wake.fd >= 0 ? 1 : 0, &rest, nullptr) != 0) ServiceSignals();
  }
}

std::string IsoLocalTime(std::int64_t wall) {
  const time_t seconds = static_cast<time_t>(wall);
  tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  // The sign is split off first, so an offset of -12600 seconds becomes 210 minutes and prints as
  // "-03:30".
  std::snprintf(text + n, sizeof text - n, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

}  // namespace pc
