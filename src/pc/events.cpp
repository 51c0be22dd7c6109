#include "pc/events.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "pc/clock.h"

namespace pc {

namespace {

int epoll_fd = -1;
// A wait's deadline is a timer on the set, set again only when the deadline
// changes: the console's next show is one deadline for a hundred waits, and a
// timer started and stopped on every wait costs more than the wait. It is
// edge-triggered: an expiry ends one wait, and a spent timer needs no clearing.
int timer_fd = -1;
std::int64_t timer_at = kNoDeadline;

int Set() {
  if (epoll_fd >= 0) return epoll_fd;
  epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (epoll_fd < 0) return -1;
  timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer_fd >= 0) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLET;
    event.data.fd = timer_fd;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, timer_fd, &event);
  }
  return epoll_fd;
}

// False when the timer could not be set: that wait then times itself.
bool SetTimer(std::int64_t deadline) {
  if (deadline == timer_at) return true;
  // A deadline dropped before it came is stopped; one that has come is spent.
  const bool spent = timer_at == kNoDeadline || timer_at <= NowMicros();
  if (deadline == kNoDeadline && spent) {
    timer_at = kNoDeadline;
    return true;
  }
  itimerspec when{};
  if (deadline != kNoDeadline) {
    when.it_value.tv_sec = static_cast<time_t>(deadline / 1000000);
    when.it_value.tv_nsec = static_cast<long>(deadline % 1000000) * 1000;
  }
  if (timerfd_settime(timer_fd, TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
    timer_at = 0;  // unknown: the next deadline is set afresh
    return false;
  }
  timer_at = deadline;
  return true;
}

int Wait(epoll_event* events, int most, std::int64_t deadline) {
  if (deadline != kNoDeadline && deadline <= NowMicros())
    return epoll_wait(epoll_fd, events, most, 0);
  if (timer_fd >= 0 && SetTimer(deadline)) return epoll_wait(epoll_fd, events, most, -1);
  // Without a timer, whole milliseconds, rounded up: a wait never ends before
  // its deadline.
  const int timeout =
      deadline == kNoDeadline ? -1 : static_cast<int>((deadline - NowMicros() + 999) / 1000);
  return epoll_wait(epoll_fd, events, most, timeout);
}

}  // namespace

std::uint32_t EventsReady::Of(int wanted) const {
  if (wanted < 0) return 0;
  for (int i = 0; i < count; ++i)
    if (fd[i] == wanted) return events[i];
  return 0;
}

namespace {

void Watch(int fd, std::uint32_t events) {
  if (fd < 0 || Set() < 0) return;
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0 && errno == EEXIST)
    epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &event);
}

}  // namespace

void EventsWatch(int fd) {
  Watch(fd, EPOLLIN);
}

void EventsWatchEdges(int fd, std::uint32_t events) {
  Watch(fd, events | EPOLLET);
}

void EventsForget(int fd) {
  if (fd < 0 || epoll_fd < 0) return;
  epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
}

EventsEnd EventsWait(std::int64_t deadline, EventsReady& ready) {
  ready.count = 0;
  if (Set() < 0) return EventsEnd::kInterrupted;
  epoll_event events[EventsReady::kMost];
  for (;;) {
    const int n = Wait(events, EventsReady::kMost, deadline);
    if (n < 0) return EventsEnd::kInterrupted;
    // The timer is the deadline, not a descriptor anyone watches.
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == timer_fd) continue;
      ready.fd[ready.count] = events[i].data.fd;
      ready.events[ready.count] = events[i].events;
      ++ready.count;
    }
    if (ready.count > 0) return EventsEnd::kReady;
    if (n == 0 || (deadline != kNoDeadline && NowMicros() >= deadline)) return EventsEnd::kDeadline;
    // The timer of a deadline that no wait has any more: wait on.
  }
}

}  // namespace pc
