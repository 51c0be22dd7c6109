#include "pc/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace pc {

namespace {

int tty_fd = -1;
bool modes_saved = false;
struct termios saved_modes {};
struct termios raw_modes {};
volatile sig_atomic_t given_back = 0;
volatile sig_atomic_t modes_error = 0;  // the first change of modes refused

// tcsetattr, again when a signal cuts a drain short. Async-signal-safe.
bool SetModes(int when, const struct termios& modes) {
  while (::tcsetattr(tty_fd, when, &modes) != 0) {
    if (errno == EINTR) continue;
    if (modes_error == 0) modes_error = errno;
    return false;
  }
  return true;
}

}  // namespace

bool TtyOpen() {
  // Non-blocking, so that a terminal that stops reading cannot hold a write (and
  // every signal with it) for good; the writer waits for it instead.
  tty_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (tty_fd < 0) return false;
  if (::tcgetattr(tty_fd, &saved_modes) == 0) {
    modes_saved = true;
    struct termios raw = saved_modes;
    // No echo, no line editing, no signals from keys, no output translation,
    // and no flow control either way: the program owns every byte both ways.
    cfmakeraw(&raw);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    raw_modes = raw;
    // A terminal that will not be raw would echo and edit the keys: none to run in.
    if (!SetModes(TCSANOW, raw)) {
      const int error = errno;
      ::close(tty_fd);
      tty_fd = -1;
      modes_saved = false;
      errno = error;
      return false;
    }
  }
  return true;
}

bool TtyActive() {
  return tty_fd >= 0 && !given_back;
}

int TtyFd() {
  return tty_fd;
}

ssize_t TtyRead(char* buffer, std::size_t size) {
  if (!TtyActive()) return 0;
  // One look tells both whether anything was typed and whether the terminal has
  // gone, which a read alone cannot tell apart (both read as nothing).
  struct pollfd p = {tty_fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || p.revents == 0) return 0;
  for (;;) {
    ssize_t n = ::read(tty_fd, buffer, size);
    if (n > 0) return n;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return 0;
    if (n == 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return 0;
    return n < 0 ? -errno : -EIO;
  }
}

ssize_t TtyWrite(const char* bytes, std::size_t size) {
  return ::write(tty_fd, bytes, size);
}

bool TtyHungUp() {
  if (tty_fd < 0) return false;
  struct pollfd p = {tty_fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool TtyIsStandardOutput() {
  struct stat out_stat {
  }, tty_stat{};
  if (tty_fd < 0 || ::fstat(1, &out_stat) != 0 || ::fstat(tty_fd, &tty_stat) != 0) return false;
  return S_ISCHR(out_stat.st_mode) && out_stat.st_rdev == tty_stat.st_rdev;
}

bool TtySize(int& columns, int& rows) {
  struct winsize ws {};
  if (tty_fd < 0 || ::ioctl(tty_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0)
    return false;
  columns = ws.ws_col;
  rows = ws.ws_row;
  return true;
}

void TtyLendModes() {
  if (TtyActive() && modes_saved) SetModes(TCSADRAIN, saved_modes);
}

void TtyTakeModes() {
  if (TtyActive() && modes_saved) SetModes(TCSANOW, raw_modes);
}

void TtyGiveBack() {
  if (!TtyActive()) return;
  if (modes_saved) SetModes(TCSANOW, saved_modes);
  given_back = 1;
}

int TtyModesError() {
  return modes_error;
}

}  // namespace pc
