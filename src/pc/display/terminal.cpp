#include "pc/display/terminal.h"

#include <poll.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>

#include "pc/codepage.h"
#include "pc/display/terminal_writer.h"
#include "pc/process/process_exit.h"
#include "pc/process/signals.h"
#include "pc/settings.h"
#include "pc/tty.h"

namespace pc {

namespace {

bool keep_cursor_at_end = false;

TerminalWriter* writer = nullptr;  // made at open, with the settings' code page
// The model last shown, so that a crash can still show what it had pending.
TextScreen* last_screen = nullptr;
volatile sig_atomic_t rendering = 0;

// Waits until the terminal takes output again, or a signal comes. A signal noted
// but not one that ends the run (a resize) is serviced later; watching the pipe
// then would only spin, so the wait looks again after a while instead.
void WaitWritable() {
  struct pollfd p[2] = {{TtyFd(), POLLOUT, 0}, {SignalWakeFd(), POLLIN, 0}};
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
    ssize_t n = TtyWrite(out.data() + done, out.size() - done);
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

// The terminal's size while it is smaller than the screen, else 0 by 0; and the
// last such size, for the line at the end.
int small_columns = 0;
int small_rows = 0;
int last_small_columns = 0;
int last_small_rows = 0;

std::string SizeNote(int columns, int rows) {
  return "terminal " + std::to_string(columns) + "\u00d7" + std::to_string(rows) + "; " +
         std::to_string(kScreenColumns) + "\u00d7" + std::to_string(kScreenRows) + " needed";
}

// What fits was shown, so the operator hears at the end what did not.
void SaySmallTerminal() {
  DeferExitMessage("kavendo: " + SizeNote(last_small_columns, last_small_rows) +
                   ": the screen's right columns or bottom rows were not shown");
}

void TakeSize() {
  int columns = 0;
  int rows = 0;
  if (!TtySize(columns, rows)) {
    columns = kScreenColumns;
    rows = kScreenRows;
  }
  writer->SetSize(columns, rows);
  const bool small = columns < kScreenColumns || rows < kScreenRows;
  small_columns = small ? columns : 0;
  small_rows = small ? rows : 0;
  if (!small) return;
  if (last_small_columns == 0) AtPlatformExit(SaySmallTerminal);
  last_small_columns = columns;
  last_small_rows = rows;
}

void Render(TextScreen& screen) {
  rendering = 1;
  writer->Render(screen, screen.TakeDamage());
  rendering = 0;
}

}  // namespace

bool TerminalOpen(TextScreen& model) {
  if (!TtyOpen()) return false;
  static TerminalWriter the_writer(ActiveCodePage(), TheSettings().cursor_shapes);
  writer = &the_writer;
  last_screen = &model;
  TakeSize();
  return true;
}

bool TerminalActive() {
  return TtyActive();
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

void TerminalKeepCursorAtEnd() {
  keep_cursor_at_end = true;
}

std::string TerminalSizeNote() {
  return small_columns == 0 ? std::string() : SizeNote(small_columns, small_rows);
}

void TerminalSetTitle(std::string_view title) {
  if (!TerminalActive() || !TheSettings().title) return;
  writer->SetTitle(title);
}

void TerminalSuspend() {
  if (!TerminalActive()) return;
  writer->Lend();
  Flush();
  TtyLendModes();
}

void TerminalResume(TextScreen& screen) {
  if (!TerminalActive()) return;
  TtyTakeModes();
  TerminalRepaint(screen);
}

void TerminalGiveBack() {
  if (!TtyActive()) return;
  writer->HandBack(keep_cursor_at_end);
  Flush();
  TtyGiveBack();
  // A hung-up terminal (EIO) has no modes left to put back.
  if (const int error = TtyModesError(); error != 0 && error != EIO) {
    DeferExitMessage(std::string("kavendo: the terminal refused a change of its modes (") +
                     std::strerror(error) + "); \"stty sane\" puts them right");
  }
}

void TerminalGiveBackFromSignal() {
  if (!TtyActive()) return;
  // The writer's buffer is fixed, so this allocates nothing. A crash inside a
  // render writes what that render had drawn.
  if (last_screen != nullptr && !rendering) writer->Render(*last_screen, last_screen->TakeDamage());
  writer->HandBack(keep_cursor_at_end);
  const std::string_view out = writer->Bytes();
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = TtyWrite(out.data() + done, out.size() - done);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  writer->Clear();
  TtyGiveBack();
}

}  // namespace pc
