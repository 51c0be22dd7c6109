// A wait on the network loop that the operator can break in on: for the name
// lookup, the connection and the wrong-server check alike.
#pragma once

#include <cstdint>
#include <functional>

#include "pc/network_line/gensio_loop.h"

namespace pc {

enum class WaitEnd : std::uint8_t { kDone, kDeadline, kKey };

// Runs events until `done()` or `deadline`, with the keyboard and the signals:
// a signal is serviced at once (an ending one ends the run), a key ends it.
// `after_round` (may be empty) runs after each round of events and returns the
// moment before which no round need end (a pause's end), or 0. `done` may move
// the deadline.
WaitEnd WaitWithOperator(Loop& loop, std::int64_t& deadline, const std::function<bool()>& done,
                         const std::function<std::int64_t()>& after_round = {});

}  // namespace pc
