// Time: the program's one clock, and sleeping delays.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace pc {

// Microseconds on the monotonic clock (CLOCK_MONOTONIC): from an arbitrary
// start (the machine's boot), never going back, not moved by the wall clock.
// Signed, so that differences, deadlines and "not yet" (-1) need no casts.
std::int64_t NowMicros();

// `wall` (seconds since the epoch) in local time as ISO 8601 with the offset
// from UTC, "2026-12-22T10:04:05+01:00": the one form the log and the trace use.
std::string IsoLocalTime(std::int64_t wall);
// A deadline that never comes: a wait with none.
constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

// Sleeps about ms milliseconds, unless the delay hook takes the time over.
void DelayMs(std::uint16_t ms);

// A hook that may spend a delay itself (the speaker plays a sounding tone for that
// long) and then returns true. Registered by the console at start.
using DelayHook = bool (*)(std::uint16_t ms);
void SetDelayHook(DelayHook hook);

}  // namespace pc
