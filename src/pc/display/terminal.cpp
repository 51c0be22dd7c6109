#include "pc/display/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/display/codepage.h"
#include "pc/settings.h"
#include "pc/signals.h"

namespace pc {

namespace {

int tty_fd = -1;
bool modes_saved = false;
struct termios saved_modes {};
bool given_back = false;
bool cursor_style_supported = true;  // DECSCUSR; the Linux console lacks it
bool title_saved = false;            // the user's title pushed (XTWINOPS 22)
std::string shown_title;

int term_cols = kScreenColumns;
int term_rows = kScreenRows;

// What the terminal shows of the 80x25 area, and where its cursor and colours are.
Cell shown[kScreenRows][kScreenColumns];
bool shown_valid = false;
int at_col = -1, at_row = -1;  // 1-based; -1 when not known
int at_attr = -1;
bool at_cursor_visible = true;
bool at_cursor_block = false;
bool keep_cursor_at_end = false;
struct termios raw_modes {};
int model_col = 1, model_row = 1;  // the model's cursor at the last flush

std::string out;

// PC colour order (blue first) to ANSI order (red first).
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(int n) {
  out += std::to_string(n);
}

void MoveTo(int col, int row) {
  if (col == at_col && row == at_row) return;
  out += "\x1b[";
  AppendNumber(row);
  out += ';';
  AppendNumber(col);
  out += 'H';
  at_col = col;
  at_row = row;
}

void SetAttr(std::uint8_t attr) {
  if (attr == at_attr) return;
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  out += "\x1b[0;";
  if (attr & 0x80) out += "5;";
  AppendNumber(fg < 8 ? 30 + kAnsiOf[fg] : 90 + kAnsiOf[fg - 8]);
  out += ';';
  AppendNumber(40 + kAnsiOf[bg]);
  out += 'm';
  at_attr = attr;
}

void EmitCell(int col, int row, const Cell& cell) {
  if (col > term_cols || row > term_rows) return;
  MoveTo(col, row);
  SetAttr(cell.attr);
  out += ActiveCodePage().glyph[cell.ch];
  // At the terminal's last column its cursor waits to wrap; position afresh.
  at_col = col < term_cols ? col + 1 : -1;
}

// Waits until the terminal takes output again, or a signal comes. A signal noted
// but not one that ends the run (a resize) is serviced later; watching the pipe
// then would only spin, so the wait looks again after a while instead.
void WaitWritable() {
  struct pollfd p[2] = {{tty_fd, POLLOUT, 0}, {SignalWakeFd(), POLLIN, 0}};
  const nfds_t count = SignalWakeFd() >= 0 && !SignalNoted() ? 2 : 1;
  ::poll(p, count, 100);
}

int Flush() {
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
        out.clear();
        at_col = at_row = at_attr = -1;
        shown_valid = false;
        EndIfSignalled();
      }
      WaitWritable();
    } else {
      error = n < 0 ? errno : EIO;
      break;
    }
  }
  out.clear();
  if (error != 0) {
    at_col = at_row = at_attr = -1;
    shown_valid = false;
  }
  return error;
}

// Attributes reset, the cursor visible and of the terminal's default shape.
void AppendHandBack() {
  if (title_saved) out += "\x1b[23;0t";
  title_saved = false;
  out += "\x1b[0m";
  if (cursor_style_supported) out += "\x1b[0 q";
  out += "\x1b[?25h";
}

// The lowest row the terminal shows anything on: a glyph, or a colour behind a
// blank (the status row); 0 when it shows nothing.
int LastDrawnRow() {
  if (!shown_valid) return 0;
  for (int row = std::min(kScreenRows, term_rows); row >= 1; --row) {
    for (int col = 1; col <= std::min(kScreenColumns, term_cols); ++col) {
      const Cell& cell = shown[row - 1][col - 1];
      const bool glyph = cell.ch != ' ' && cell.ch != 0 && cell.ch != 0xFF;
      if (glyph || (cell.attr & 0x70) != 0) return row;
    }
  }
  return 0;
}

// Where the shell goes on: the start of the row after the last output (the
// cursor's own row when that is still empty). A screen that stands below the
// cursor (the frame after a break or an error) is not written over: the prompt
// goes below all of it. `keep_cursor`: something written behind the model's back
// ended its own line there, which is right unless the screen goes on below.
void AppendPromptPlace(bool keep_cursor) {
  const int row = std::min(model_row, term_rows);
  const int last = LastDrawnRow();
  if (last > row) {
    out += "\x1b[" + std::to_string(last) + ";1H\r\n";
  } else if (!keep_cursor) {
    out += "\x1b[" + std::to_string(row) + ";1H";
    if (model_col > 1) out += "\r\n";
  }
}

void TakeSize() {
  struct winsize ws {};
  if (::ioctl(tty_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    term_cols = ws.ws_col;
    term_rows = ws.ws_row;
  } else {
    term_cols = kScreenColumns;
    term_rows = kScreenRows;
  }
}

}  // namespace

bool TerminalOpen() {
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
  cursor_style_supported = TheSettings().cursor_shapes;
  TakeSize();
  return true;
}

bool TerminalActive() {
  return tty_fd >= 0 && !given_back;
}
int TerminalFd() {
  return tty_fd;
}

int TerminalShow(TextScreen& screen) {
  if (!TerminalActive()) return 0;
  std::uint32_t damage = screen.TakeDamage();
  if (!shown_valid) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    at_col = at_row = 1;
    at_attr = -1;
    damage = (1u << kScreenRows) - 1;
  }
  for (int row = 1; row <= kScreenRows; ++row) {
    if ((damage & (1u << (row - 1))) == 0) continue;
    for (int col = 1; col <= kScreenColumns; ++col) {
      const Cell& cell = screen.At(col, row);
      if (shown_valid && shown[row - 1][col - 1] == cell) continue;
      EmitCell(col, row, cell);
      shown[row - 1][col - 1] = cell;
    }
  }
  shown_valid = true;
  model_col = screen.CursorColumn();
  model_row = screen.CursorRow();
  if (model_col <= term_cols && model_row <= term_rows) MoveTo(model_col, model_row);
  return Flush();
}

void TerminalRepaint(TextScreen& screen) {
  if (!TerminalActive()) return;
  TakeSize();
  shown_valid = false;
  TerminalShow(screen);
}

void TerminalSetCursor(bool visible, bool block) {
  if (!TerminalActive()) return;
  at_cursor_visible = visible;
  at_cursor_block = block;
  out += visible ? "\x1b[?25h" : "\x1b[?25l";
  // Blinking block or blinking underline, as the PC's hardware cursor blinks.
  if (visible && cursor_style_supported) out += block ? "\x1b[1 q" : "\x1b[3 q";
  Flush();
}

void TerminalBell() {
  if (!TerminalActive()) return;
  out += '\a';
  Flush();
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
  if (!title_saved) out += "\x1b[22;0t";
  title_saved = true;
  out += "\x1b]2;";
  out += title;
  out += '\a';
  shown_title = title;
  Flush();
}

void TerminalSuspend() {
  if (!TerminalActive()) return;
  AppendHandBack();
  const int row = std::max(std::min(model_row, term_rows), LastDrawnRow());
  out += "\x1b[" + std::to_string(row) + ";1H\r\n";
  Flush();
  if (modes_saved) ::tcsetattr(tty_fd, TCSADRAIN, &saved_modes);
}

void TerminalResume(TextScreen& screen) {
  if (!TerminalActive()) return;
  if (modes_saved) ::tcsetattr(tty_fd, TCSANOW, &raw_modes);
  TerminalSetCursor(at_cursor_visible, at_cursor_block);
  if (!shown_title.empty()) TerminalSetTitle(std::string(shown_title));
  TerminalRepaint(screen);
}

void TerminalGiveBack() {
  if (tty_fd < 0 || given_back) return;
  AppendHandBack();
  AppendPromptPlace(keep_cursor_at_end);  // the screen itself stays
  Flush();
  if (modes_saved) ::tcsetattr(tty_fd, TCSANOW, &saved_modes);
  given_back = true;
}

void TerminalGiveBackFromSignal() {
  if (tty_fd < 0 || given_back) return;
  static const char reset[] = "\x1b[0m\x1b[0 q\x1b[?25h\r\n";
  static const char title_back[] = "\x1b[23;0t";
  ssize_t ignored = 0;
  if (title_saved) ignored = ::write(tty_fd, title_back, sizeof title_back - 1);
  ignored = ::write(tty_fd, reset, sizeof reset - 1);
  (void)ignored;
  if (modes_saved) ::tcsetattr(tty_fd, TCSANOW, &saved_modes);
  given_back = true;
}

}  // namespace pc
