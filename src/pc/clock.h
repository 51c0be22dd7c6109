// Time: monotonic milliseconds and sleeping delays.
#pragma once

#include <cstdint>

namespace pc {

std::uint64_t NowMicros();

// Sleeps about ms milliseconds (a sounding tone is played for that long instead).
void DelayMs(std::uint16_t ms);

}  // namespace pc
