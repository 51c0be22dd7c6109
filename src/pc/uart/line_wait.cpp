#include "pc/uart/line_wait.h"

#include <poll.h>

#include <cerrno>
#include <ctime>

#include "pc/clock.h"
#include "pc/process/signals.h"

namespace pc {

namespace {
LineWaitHooks hooks;
}

void SetLineWaitHooks(const LineWaitHooks& new_hooks) {
  hooks = new_hooks;
}

LineWaitHooks CurrentLineWaitHooks() {
  return hooks;
}

void WaitOnLine(UartHost& host, bool want_byte) {
  for (;;) {
    const std::int64_t due = hooks.due != nullptr ? hooks.due() : kNoDeadline;
    // Work that fell due while the line kept the program busy is done before the
    // next wait, so that a fast line does not hold it back.
    const bool reached = due <= NowMicros() || host.Wait(want_byte, due);
    if (!reached || hooks.run_due == nullptr || !hooks.run_due()) return;
  }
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

PollEnd PollLine(int fd, short events, std::int64_t deadline, short& line_revents) {
  pollfd fds[3];
  nfds_t count = 0;
  if (fd >= 0) fds[count++] = {fd, events, 0};
  const int keyboard = LineWaitKeyboardFd();
  const nfds_t keyboard_index = count;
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
  line_revents = fd >= 0 && ready > 0 ? fds[0].revents : 0;
  if (keyboard >= 0 && ready >= 0)
    LineWaitKeyboardSeen(ready > 0 && fds[keyboard_index].revents != 0);
  if (ready > 0) return PollEnd::kReady;
  if (ready == 0) return PollEnd::kDeadline;
  return PollEnd::kInterrupted;
}

}  // namespace pc
