/*
 * Alternates between checking for an end and running one round of network events. Since done() is
 * asked before the clock, a finish seen together with the deadline counts as done.
 */
#include "pc/network_line/gensio_operator_wait.h"

#include <algorithm>

#include "pc/clock.h"
#include "pc/line/line_wait.h"
#include "pc/process/signals.h"

namespace pc {

WaitEnd WaitWithOperator(Loop& loop, std::int64_t& deadline, const std::function<bool()>& done,
                         const std::function<std::int64_t()>& after_round) {
  SetWatch(loop, loop.key, LineWaitKeyboardFd());
  std::int64_t paused_until = 0;
  for (;;) {
    Arm(loop, loop.key);
    Arm(loop, loop.signal);
    Arm(loop, loop.lookup);
    if (done()) return WaitEnd::kDone;
    const std::int64_t now = NowMicros();
    if (now >= deadline) return WaitEnd::kDeadline;
    // With 10 s left and a pause ending in 2 s, this round gets 2 s; a pause already over leaves
    // the full 10 s.
    const std::int64_t until = paused_until > now ? std::min(deadline, paused_until) : deadline;
    ServiceOnce(loop, until - now);
    if (after_round) paused_until = after_round();
    if (loop.signal.ready || SignalNoted()) ServiceSignals();
    if (loop.key.ready) {
      LineWaitKeyboardSeen(true);
      if (LineWaitKeyTaken()) return WaitEnd::kKey;
    }
  }
}

}  // namespace pc
