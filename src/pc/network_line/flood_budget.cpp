#include "pc/network_line/flood_budget.h"

#include <algorithm>

namespace pc {

void FloodBudget::Count(std::int64_t now, std::uint64_t raw_in, std::uint64_t data_in) {
  budget_ += (now - at_) * kPerSecond / 1'000'000;
  at_ = now;
  // Bytes read that did not become data, less data that came out of bytes read
  // before (a buffer the UART could not take yet).
  budget_ -= static_cast<std::int64_t>(raw_in - counted_raw_) -
             static_cast<std::int64_t>(data_in - counted_data_);
  budget_ = std::min(budget_, kBytes);
  counted_raw_ = raw_in;
  counted_data_ = data_in;
  if (budget_ < 0) {
    budget_ = 0;
    paused_until_ = now + kPauseMicros;
  }
}

}  // namespace pc
