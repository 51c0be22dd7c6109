#include "pc/display/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "pc/display/codepage.h"
#include "pc/display/terminal_writer.h"
#include "pc/process/signals.h"
#include "pc/settings.h"

namespace pc {

namespace {

int tty_fd = -1;
bool modes_saved = false;
struct termios saved_modes {};
struct termios raw_modes {};
bool given_back = false;
bool keep_cursor_at_end = false;

TerminalWriter* writer = nullptr;  // made at open, with the settings' code page
// The model last shown, so that a crash can still show what it had pending.
TextScreen* last_screen = nullptr;
volatile bool rendering = false;

// Waits until the terminal takes output again, or a signal comes. A signal noted
// but not one that ends the run (a resize) is serviced later; watching the pipe
// then would only spin, so the wait looks again after a while instead.
void WaitWritable() {
  struct pollfd p[2] = {{tty_fd, POLLOUT, 0}, {SignalWakeFd(), POLLIN, 0}};
  const nfds_t count = SignalWakeFd() >= 0 && !SignalNoted() ? 2 : 1;
  ::poll(p, count, 100);
}

// Writes what the writer holds, all of it, in one write where the terminal takes
// it. Every flush goes through here.
int Flush() {
  const std::string_view out = writer->Bytes();
  std::size_t done = 0;
  int error = 0;
  while (done < out.size()) {
    ssize_t n = ::write(tty_fd, out.data() + done, out.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      // A terminal that stops reading must not hold off a signal's end: the rest
      // of the screen is dropped and the end gives the terminal back.
      if (EndSignalPending()) {
        writer->Clear();
        writer->Forget();
        EndIfSignalled();
      }
      WaitWritable();
    } else {
      error = n < 0 ? errno : EIO;
      break;
    }
  }
  writer->Clear();
  if (error != 0) writer->Forget();
  return error;
}

void TakeSize() {
  struct winsize ws {};
  if (::ioctl(tty_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    writer->SetSize(ws.ws_col, ws.ws_row);
  } else {
    writer->SetSize(kScreenColumns, kScreenRows);
  }
}

void Render(TextScreen& screen) {
  rendering = true;
  writer->Render(screen, screen.TakeDamage());
  rendering = false;
}

}  // namespace

bool TerminalOpen(TextScreen& model) {
  // Non-blocking, so that a terminal that stops reading cannot hold a write (and
  // every signal with it) for good; the flush waits for it instead.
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
  static TerminalWriter the_writer(ActiveCodePage(), TheSettings().cursor_shapes);
  writer = &the_writer;
  last_screen = &model;
  TakeSize();
  return true;
}

bool TerminalActive() {
  return tty_fd >= 0 && !given_back;
}
int TerminalFd() {
  return tty_fd;
}

int TerminalShow(TextScreen& screen, bool bell) {
  if (!TerminalActive()) return 0;
  last_screen = &screen;
  Render(screen);
  if (bell) writer->Bell();
  return writer->Empty() ? 0 : Flush();
}

void TerminalRepaint(TextScreen& screen) {
  if (!TerminalActive()) return;
  TakeSize();
  writer->Forget();
  TerminalShow(screen);
}

void TerminalSetCursor(bool visible, bool block) {
  if (writer != nullptr) writer->SetCursor(visible, block);
}

ssize_t TerminalRead(char* buffer, std::size_t size) {
  if (!TerminalActive()) return 0;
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

bool TerminalHungUp() {
  if (tty_fd < 0) return false;
  struct pollfd p = {tty_fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool TerminalIsStandardOutput() {
  struct stat out_stat {
  }, tty_stat{};
  if (tty_fd < 0 || ::fstat(1, &out_stat) != 0 || ::fstat(tty_fd, &tty_stat) != 0) return false;
  return S_ISCHR(out_stat.st_mode) && out_stat.st_rdev == tty_stat.st_rdev;
}

void TerminalKeepCursorAtEnd() {
  keep_cursor_at_end = true;
}

void TerminalSetTitle(std::string_view title) {
  if (!TerminalActive() || !TheSettings().title) return;
  writer->SetTitle(title);
}

void TerminalSuspend() {
  if (!TerminalActive()) return;
  writer->Lend();
  Flush();
  if (modes_saved) ::tcsetattr(tty_fd, TCSADRAIN, &saved_modes);
}

void TerminalResume(TextScreen& screen) {
  if (!TerminalActive()) return;
  if (modes_saved) ::tcsetattr(tty_fd, TCSANOW, &raw_modes);
  TerminalRepaint(screen);
}

void TerminalGiveBack() {
  if (tty_fd < 0 || given_back) return;
  writer->HandBack(keep_cursor_at_end);
  Flush();
  if (modes_saved) ::tcsetattr(tty_fd, TCSANOW, &saved_modes);
  given_back = true;
}

void TerminalGiveBackFromSignal() {
  if (tty_fd < 0 || given_back) return;
  // The writer's buffer is fixed, so this allocates nothing. A crash inside a
  // render writes what that render had drawn.
  if (last_screen != nullptr && !rendering) writer->Render(*last_screen, last_screen->TakeDamage());
  writer->HandBack(keep_cursor_at_end);
  const std::string_view out = writer->Bytes();
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(tty_fd, out.data() + done, out.size() - done);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  writer->Clear();
  if (modes_saved) ::tcsetattr(tty_fd, TCSANOW, &saved_modes);
  given_back = true;
}

}  // namespace pc
