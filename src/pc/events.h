// The run's one event set: the descriptors whose input must end a wait on the
// line at once (the keyboard, the signals' pipe, a local line) are registered
// once, when they open, so that each wait is one epoll wait that costs nothing
// to set up, however many it watches. A wait's deadline is a timer on the set,
// set only when the deadline changes.
//
//   EventsWatch(fd)                on the set until EventsForget(fd), which its
//                                  owner calls before closing it
//   EventsWatchEdges(fd, events)   the same, told of each change once (the
//                                  network line's socket: see gensio_events.h)
//   EventsWait(deadline, ready)    one wait: until a watched descriptor is
//                                  ready, the deadline (a NowMicros moment,
//                                  kNoDeadline for none) or a signal
#pragma once

#include <cstdint>

namespace pc {

// Both are quiet no-ops for fd -1; a descriptor is watched for input.
void EventsWatch(int fd);
void EventsForget(int fd);
// Edge-triggered for `events` (EPOLLIN, EPOLLOUT, EPOLLPRI): a wait names fd
// when one of them comes anew, not while it stands, so its owner keeps what it
// was told until a read or a write finds the descriptor spent.
void EventsWatchEdges(int fd, std::uint32_t events);

// What one wait saw: each ready descriptor with its epoll events.
struct EventsReady {
  static constexpr int kMost = 8;
  int count = 0;
  int fd[kMost] = {};
  std::uint32_t events[kMost] = {};

  // The events seen on fd; 0 when it was not ready.
  std::uint32_t Of(int fd) const;
};

enum class EventsEnd : std::uint8_t { kReady, kDeadline, kInterrupted };

EventsEnd EventsWait(std::int64_t deadline, EventsReady& ready);

}  // namespace pc
