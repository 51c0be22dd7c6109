// The clean line at start, for every line kind: once what the line already
// holds is dropped, what goes on arriving is dropped too until the line has
// been quiet for kCleanQuietMicros, kCleanMostMicros at the most, so a chatty
// device cannot hold the start (uart_host.h). Each line's DiscardInput drops
// its own queue first and then comes here.
#pragma once

#include <cstdint>
#include <functional>

namespace pc {

// What one look at the line found.
enum class Dropped : std::uint8_t {
  kNothing,  // nothing came until the moment given
  kSome,     // something came and was dropped: the quiet spell starts again
  kStop,     // the line is gone, or a signal is waiting: the caller's next call sees it
};

// Calls `drop_until(moment)` until the line has been quiet for `quiet`
// microseconds, or `most` have passed; each call waits until `moment` at the
// latest, drops what came, and says what it found.
void DropUntilQuiet(std::int64_t quiet, std::int64_t most,
                    const std::function<Dropped(std::int64_t moment)>& drop_until);

}  // namespace pc
