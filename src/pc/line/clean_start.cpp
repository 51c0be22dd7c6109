/*
 * Repeats a drop callback until a sliding quiet deadline or a fixed overall one passes, or the
 * callback stops it.
 */
#include "pc/line/clean_start.h"

#include <algorithm>

#include "pc/clock.h"

namespace pc {

void DropUntilQuiet(std::int64_t quiet, std::int64_t most,
                    const std::function<Dropped(std::int64_t moment)>& drop_until) {
  const std::int64_t end = NowMicros() + most;
  std::int64_t quiet_until = NowMicros() + quiet;
  for (std::int64_t now = NowMicros(); now < std::min(end, quiet_until); now = NowMicros()) {
    const Dropped found = drop_until(std::min(end, quiet_until));
    if (found == Dropped::kStop) return;
    // After kNothing the deadline stays, so an early return resumes the same spell.
    if (found == Dropped::kSome) quiet_until = NowMicros() + quiet;
  }
}

}  // namespace pc
