// Waits on a serial line, and what they also serve: the line's owner (the UART)
// rests in them while the system polls the line status, a key at the keyboard
// ends them, and the console's own timed work (showing the screen) is done when
// it falls due during one (the UART's rest, pc/uart/uart.cpp, asks the hooks).
// Times are moments of NowMicros (pc/clock.h).
//
//   PollLine(fd, deadline, ...)   for hosts with a descriptor: one wait on it,
//                                 the keyboard and the signals until the deadline
#pragma once

#include <cstdint>

namespace pc {

// A line's rests while nothing happens on it: short ones for about a tenth of a
// second, so that a status poll is answered soon; then the line waits until
// something does (a byte, a key, a signal, the liveness question's moment).
constexpr int kQuietRestsBeforeLongRest = 100;
constexpr std::int64_t kShortRestMicros = 1000;

// Registered by the console at start; each may be null. They are one hook
// (pc/hook_slot.h): set while set, they end the process; {} clears them.
struct LineWaitHooks {
  // The keyboard's descriptor, whose input ends a wait; -1 for none.
  int (*wake_fd)() = nullptr;
  // After each poll that watched it: whether the keyboard had input.
  void (*wake_seen)(bool input) = nullptr;
  // When the console's next timed work falls due; kNoDeadline for none.
  std::int64_t (*due)() = nullptr;
  // Does the work that is due; returns whether the wait goes on.
  bool (*run_due)() = nullptr;
  // Reads the keyboard after a wait saw input: Ctrl-Break ends the run as at any
  // console call; otherwise whether a whole key came, which is taken.
  bool (*key_taken)() = nullptr;
  // Whether a key is in the keyboard's buffer already: no wait begins then,
  // since no descriptor would tell of it.
  bool (*key_waiting)() = nullptr;
  // Shows the screen now: a wait outside the line's own begins.
  void (*show)() = nullptr;
};
void SetLineWaitHooks(const LineWaitHooks& hooks);
LineWaitHooks CurrentLineWaitHooks();
// For one who replaces them for a while: the hooks registered until now, to be
// put back through this again.
LineWaitHooks ReplaceLineWaitHooks(const LineWaitHooks& hooks);

// For hosts that wait in an event loop of their own: the keyboard's descriptor
// to watch too (-1 for none), and after such a wait, whether it had input.
int LineWaitKeyboardFd();
void LineWaitKeyboardSeen(bool input);
// For a wait that a key ends (see LineWaitHooks::key_taken); false without a hook.
bool LineWaitKeyTaken();
// Before a host's wait of its own (a clean start): what came before it is shown.
void LineWaitShowScreen();

enum class PollEnd : std::uint8_t { kReady, kDeadline, kInterrupted };

// Waits for input on `fd`, the keyboard or the signals until `deadline`; fd is
// on the run's event set (pc/events.h), or -1 to watch nothing but the keyboard
// and the signals. line_revents gets what the set saw on fd: epoll's EPOLLIN,
// EPOLLERR and EPOLLHUP (on Linux the same values as poll's POLLIN, POLLERR and
// POLLHUP), nothing else.
PollEnd PollLine(int fd, std::int64_t deadline, short& line_revents);

}  // namespace pc
