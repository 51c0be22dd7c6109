// The byte budget of what a server sends that carries no data (negotiation,
// notifications, subnegotiations): it refills at 8 KB a second, up to 8 KB, and
// once spent reading pauses for 0.2 s, so a flooding server cannot take a core.
//
//   budget.Start(now)                          full, from `now`
//   budget.Count(now, raw_in, data_in)         after each round of events: the
//                                              bytes read from the socket and
//                                              the data bytes made of them so far
//   budget.PausedUntil()                       reading waits until then
#pragma once

#include <cstdint>

namespace pc {

class FloodBudget {
 public:
  static constexpr std::int64_t kBytes = 8192;
  static constexpr std::int64_t kPerSecond = 8192;
  static constexpr std::int64_t kPauseMicros = 200'000;

  void Start(std::int64_t now) { at_ = now; }
  void Count(std::int64_t now, std::uint64_t raw_in, std::uint64_t data_in);
  std::int64_t PausedUntil() const { return paused_until_; }

 private:
  std::uint64_t counted_raw_ = 0;
  std::uint64_t counted_data_ = 0;
  std::int64_t budget_ = kBytes;
  std::int64_t at_ = 0;
  std::int64_t paused_until_ = 0;
};

}  // namespace pc
