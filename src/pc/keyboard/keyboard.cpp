#include "pc/keyboard/keyboard.h"

#include <poll.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "pc/clock.h"
#include "pc/codepage.h"
#include "pc/process/signals.h"
#include "pc/settings.h"
#include "pc/tty.h"

namespace pc {

namespace {

std::deque<KeyStroke> buffer;
int pending_scan = -1;  // second half of an extended key
bool break_flag = false;
std::int64_t partial_since = 0;

// Every console call pumps, so that Ctrl-C ends the run at the next one, and a
// look at the terminal is a system call: the loading screen alone is two
// thousand writes. A look or a line wait that found the terminal quiet is
// trusted for a millisecond, which nobody at a keyboard can tell from no time;
// the clock read that decides costs a tenth of the look it saves.
constexpr std::int64_t kQuietTrustedMicros = 1000;
std::int64_t quiet_at = 0;  // NowMicros of that look or wait; 0: the next pump looks

KeyDecoder& Decoder() {
  static KeyDecoder decoder(ActiveCodePage());
  return decoder;
}

// How long a lone ESC waits for the rest of a sequence.
std::int64_t EscDelayMicros() {
  return std::int64_t{TheSettings().esc_delay_ms} * 1000;
}

void Take(std::vector<KeyStroke>& keys) {
  for (const KeyStroke& k : keys) {
    if (k.ctrl_break) break_flag = true;
    buffer.push_back(k);
  }
}

}  // namespace

int KeyboardPump() {
  int error = 0;
  std::vector<KeyStroke> keys;
  char bytes[256];
  const std::int64_t now = NowMicros();
  const bool just_looked = quiet_at != 0 && now - quiet_at < kQuietTrustedMicros;
  if (!just_looked) quiet_at = now;
  while (!just_looked) {
    ssize_t n = TtyRead(bytes, sizeof bytes);
    if (n < 0) {
      error = static_cast<int>(-n);
      quiet_at = 0;
      break;
    }
    if (n == 0) break;
    quiet_at = 0;  // more may follow what came
    bool had_partial = Decoder().HasPartial();
    Decoder().Feed(std::string_view(bytes, static_cast<std::size_t>(n)), keys);
    if (Decoder().HasPartial() && !had_partial) partial_since = NowMicros();
    if (static_cast<std::size_t>(n) < sizeof bytes) break;
  }
  if (Decoder().HasPartial() && now - partial_since >= EscDelayMicros()) Decoder().Expire(keys);
  Take(keys);
  return error;
}

bool KeyboardHasKey() {
  return pending_scan >= 0 || !buffer.empty();
}

std::uint8_t KeyboardReadChar() {
  if (pending_scan >= 0) {
    auto scan = static_cast<std::uint8_t>(pending_scan);
    pending_scan = -1;
    return scan;
  }
  if (buffer.empty()) return 0;
  KeyStroke k = buffer.front();
  buffer.pop_front();
  if (k.ch == 0) pending_scan = k.scan;
  return k.ch;
}

std::int64_t KeyboardEscapeDue() {
  return Decoder().HasPartial() ? partial_since + EscDelayMicros() : 0;
}

void KeyboardNoteWatched(bool input) {
  quiet_at = input ? 0 : NowMicros();
}

void KeyboardLookAgain() {
  quiet_at = 0;
}

bool KeyboardWait(int also_fd) {
  quiet_at = 0;
  const bool keyboard = TtyActive();
  if (!keyboard && also_fd < 0) return false;
  int timeout = -1;
  if (keyboard && Decoder().HasPartial()) {
    const std::int64_t left =
        std::max<std::int64_t>(0, partial_since + EscDelayMicros() - NowMicros());
    timeout = static_cast<int>(left / 1000 + 1);
  }
  // The signals' pipe is watched as well: one noted after the last look at them
  // wakes this wait at once instead of waiting for the next key.
  struct pollfd p[3];
  nfds_t count = 0;
  if (also_fd >= 0) p[count++] = {also_fd, POLLIN, 0};
  if (keyboard) p[count++] = {TtyFd(), POLLIN, 0};
  if (SignalWakeFd() >= 0) p[count++] = {SignalWakeFd(), POLLIN, 0};
  const bool woke = ::poll(p, count, timeout) > 0;
  ServiceSignals();
  return woke && also_fd >= 0 && p[0].revents != 0;
}

void KeyboardClear() {
  KeyboardPump();
  buffer.clear();
  pending_scan = -1;
}

bool KeyboardBreakFlag() {
  return break_flag;
}

void KeyboardClearBreak() {
  break_flag = false;
}

void KeyboardInject(KeyStroke k) {
  if (k.ctrl_break) break_flag = true;
  buffer.push_back(k);
}

}  // namespace pc
