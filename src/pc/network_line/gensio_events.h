// libgensio's event loop on the run's one event set (pc/events.h), so that a
// network line waits where a local line waits: one epoll wait over the
// keyboard, the signals' pipe, the screen's deadline and the connection.
//
//   GensioEventsStart(os)           libgensio's own functions for sockets and
//                                   addresses, with descriptors, timers, runners,
//                                   waiters and the service call of ours; 0 or a
//                                   gensio error
//   GensioEventsRound(deadline, r)  one round: runs what is due, or waits until
//                                   something is
//
// libgensio's descriptors are watched edge-triggered: each is put on the set once,
// when libgensio sets its handlers, and what the set said of it (readable,
// writable, urgent data) is kept until a read or a write finds it spent. So
// turning reading off and on (the line reads only while the UART can take a
// byte) costs no system call, and a descriptor nobody reads wakes nothing.
#pragma once

#include <cstdint>

#include "pc/events.h"

struct gensio_os_funcs;

namespace pc {

int GensioEventsStart(gensio_os_funcs** os);

// Runs what libgensio has pending (runners, handlers of descriptors it was told
// of before); when there was none, waits on the set until one of its descriptors
// or timers has work, another member of the set is ready, `deadline` comes (a
// NowMicros moment, kNoDeadline for none) or a signal cuts the wait, and runs
// that work. `ready` gets the other members that were ready (the keyboard, the
// signals' pipe). kReady when anything ran or was ready, else kDeadline or
// kInterrupted.
EventsEnd GensioEventsRound(std::int64_t deadline, EventsReady& ready);

}  // namespace pc
