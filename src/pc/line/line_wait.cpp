#include "pc/line/line_wait.h"

#include <poll.h>
#include <sys/epoll.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "pc/clock.h"
#include "pc/events.h"
#include "pc/hook_slot.h"
#include "pc/process/signals.h"

namespace pc {

namespace {
LineWaitHooks hooks;
}

void SetLineWaitHooks(const LineWaitHooks& new_hooks) {
  const auto set = [](const LineWaitHooks& h) {
    return h.wake_fd != nullptr || h.wake_seen != nullptr || h.due != nullptr ||
           h.run_due != nullptr || h.key_taken != nullptr || h.key_waiting != nullptr ||
           h.show != nullptr;
  };
  if (set(hooks) && set(new_hooks)) HookSetTwice("line wait");
  hooks = new_hooks;
}

LineWaitHooks ReplaceLineWaitHooks(const LineWaitHooks& new_hooks) {
  return std::exchange(hooks, new_hooks);
}

LineWaitHooks CurrentLineWaitHooks() {
  return hooks;
}

int LineWaitKeyboardFd() {
  return hooks.wake_fd != nullptr ? hooks.wake_fd() : -1;
}

void LineWaitKeyboardSeen(bool input) {
  if (hooks.wake_seen != nullptr) hooks.wake_seen(input);
}

bool LineWaitKeyTaken() {
  return hooks.key_taken != nullptr && hooks.key_taken();
}

void LineWaitShowScreen() {
  if (hooks.show != nullptr) hooks.show();
}

namespace {

// A wait that watches no line: the keyboard and the signals alone.
PollEnd PollKeyboard(std::int64_t deadline) {
  pollfd fds[2];
  nfds_t count = 0;
  const int keyboard = LineWaitKeyboardFd();
  if (keyboard >= 0) fds[count++] = {keyboard, POLLIN, 0};
  // A signal noted just before the wait began still ends it, and one noted but
  // not serviced yet ends it at once: the system's next console call services it.
  if (SignalWakeFd() >= 0) fds[count++] = {SignalWakeFd(), POLLIN, 0};

  timespec timeout{};
  timespec* timeout_ptr = nullptr;
  if (deadline != kNoDeadline) {
    const std::int64_t left = deadline - NowMicros();
    if (left > 0) {
      timeout.tv_sec = static_cast<time_t>(left / 1000000);
      timeout.tv_nsec = static_cast<long>(left % 1000000) * 1000;
    }
    timeout_ptr = &timeout;
  }
  const int ready = ppoll(fds, count, timeout_ptr, nullptr);
  if (keyboard >= 0 && ready >= 0) LineWaitKeyboardSeen(ready > 0 && fds[0].revents != 0);
  if (ready > 0) return PollEnd::kReady;
  if (ready == 0) return PollEnd::kDeadline;
  return PollEnd::kInterrupted;
}

}  // namespace

PollEnd PollLine(int fd, std::int64_t deadline, short& line_revents) {
  line_revents = 0;
  if (fd < 0) return PollKeyboard(deadline);
  // The line, the keyboard and the signals' pipe are on the run's event set
  // already, so this is one wait with nothing to set up; a signal noted but not
  // serviced yet keeps the pipe readable and ends it at once.
  EventsReady ready;
  const EventsEnd end = EventsWait(deadline, ready);
  line_revents = static_cast<short>(ready.Of(fd) & (EPOLLIN | EPOLLERR | EPOLLHUP));
  const int keyboard = LineWaitKeyboardFd();
  if (keyboard >= 0 && end != EventsEnd::kInterrupted)
    LineWaitKeyboardSeen(ready.Of(keyboard) != 0);
  if (end == EventsEnd::kReady) return PollEnd::kReady;
  if (end == EventsEnd::kDeadline) return PollEnd::kDeadline;
  return PollEnd::kInterrupted;
}

}  // namespace pc
