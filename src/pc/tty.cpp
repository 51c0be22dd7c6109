#include "pc/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace pc {

namespace {

int tty_fd = -1;
bool modes_saved = false;
struct termios saved_modes {};
struct termios raw_modes {};
volatile bool given_back = false;

}  // namespace

bool TtyOpen() {
  // Non-blocking, so that a terminal that stops reading cannot hold a write (and
  // every signal with it) for good; the writer waits for it instead.
  tty_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (tty_fd < 0) return false;
  if (::tcgetattr(tty_fd, &saved_modes) == 0) {
    modes_saved = true;
    struct termios raw = saved_modes;
    // No echo, no line editing, no signals from keys, no flow control, no output
    // translation: the program owns every byte both ways.
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    raw_modes = raw;
    ::tcsetattr(tty_fd, TCSANOW, &raw);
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
  if (TtyActive() && modes_saved) ::tcsetattr(tty_fd, TCSADRAIN, &saved_modes);
}

void TtyTakeModes() {
  if (TtyActive() && modes_saved) ::tcsetattr(tty_fd, TCSANOW, &raw_modes);
}

void TtyGiveBack() {
  if (!TtyActive()) return;
  if (modes_saved) ::tcsetattr(tty_fd, TCSANOW, &saved_modes);
  given_back = true;
}

}  // namespace pc
