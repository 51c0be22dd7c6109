// The rest-while-quiet rule of every line kind: how long a wait on the line may
// last before it ends on its own, so that the system's busy poll of the line
// status is answered soon while something may be about to happen, and costs
// nothing once nothing has for a while.
//
//   QuietRests rests(long_rest)   long_rest: a quiet line's wait (kNoDeadline
//                                 for one that needs none)
//   rests.Rest(watched)           the next wait's rest; `watched`: a byte on the
//                                 line ends that wait
//   RestEnd(rest)                 when a rest begun now ends
//   rests.Sent() / Received()     a byte went out / its answer was taken
//   rests.Ended(EndOf(timed_out, callers))   how the wait ended: at a deadline
//                                 or not, and whether the deadline was the
//                                 caller's rather than the rest's
//
// A watched wait for the answer to a byte sent takes the long rest at once: the
// answer ends it. Otherwise waits take short rests until kQuietRestsBeforeLongRest
// of them in a row found nothing, then the long one. Only a rest that ran out
// counts toward the quiet spell: a wait ended by the caller's own deadline (the
// console's timed work) says nothing about the line, and one ended by anything
// else starts the spell again.
#pragma once

#include <cstdint>

#include "pc/clock.h"
#include "pc/line/line_wait.h"

namespace pc {

class QuietRests {
 public:
  enum class End : std::uint8_t { kRestRanOut, kCallersDeadline, kSomethingHappened };

  explicit QuietRests(std::int64_t long_rest) : long_rest_(long_rest) {}

  std::int64_t Rest(bool watched) const {
    if (watched && answer_due_) return long_rest_;
    return quiet_ < kQuietRestsBeforeLongRest ? kShortRestMicros : long_rest_;
  }
  static std::int64_t RestEnd(std::int64_t rest) {
    return rest == kNoDeadline ? kNoDeadline : NowMicros() + rest;
  }
  static End EndOf(bool timed_out, bool callers_deadline) {
    if (!timed_out) return End::kSomethingHappened;
    return callers_deadline ? End::kCallersDeadline : End::kRestRanOut;
  }
  void Sent() {
    answer_due_ = true;
    quiet_ = 0;
  }
  void Received() { answer_due_ = false; }
  void Ended(End end) {
    if (end == End::kRestRanOut)
      ++quiet_;
    else if (end == End::kSomethingHappened)
      quiet_ = 0;
  }

 private:
  std::int64_t long_rest_;
  int quiet_ = 0;
  // A byte was sent and nothing has come back since: the answer is on its way.
  bool answer_due_ = false;
};

}  // namespace pc
