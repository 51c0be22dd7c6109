#include "pc/console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/clock.h"
#include "pc/display/terminal.h"
#include "pc/dos/dos_command_line.h"
#include "pc/dos/dos_errors.h"
#include "pc/dos/dos_files.h"
#include "pc/dos/io_result.h"
#include "pc/events.h"
#include "pc/keyboard/keyboard.h"
#include "pc/line/line_wait.h"
#include "pc/process/process_exit.h"
#include "pc/process/signals.h"
#include "pc/process/terminal_background.h"
#include "pc/settings.h"
#include "pc/sound/speaker.h"
#include "pc/tty.h"

namespace pc {

namespace {

constexpr std::size_t kLineLimit = 126;  // room of the DOS line buffer

// Changes wait this long at most while the line keeps the program busy: the
// screen follows the echoes about a hundred times a second, and no write to
// the terminal stands between two bytes on the line.
constexpr std::int64_t kShowWithinMicros = 10000;

std::int64_t unshown_since = 0;  // NowMicros of the oldest change not shown; 0 for none
int unreported_write_error = 0;  // a failed show, for the next output call to report

void NoteChange() {
  if (unshown_since == 0) unshown_since = NowMicros();
}

// Brings the terminal up to date in one write. A failure is reported by the next
// output call, as a failed write of its own.
void ShowNow(bool bell = false) {
  KeyboardLookAgain();  // a write to a slow terminal can take a while
  unshown_since = 0;
  const int error = TerminalShow(Screen(), bell);
  if (error != 0 && unreported_write_error == 0) unreported_write_error = error;
}
void Show() {  // for the hooks
  ShowNow();
}

// A terminal that hung up ends the run as its hang-up signal would, not as a
// failed read or write: on this platform that is the end of the terminal, and
// the signal may reach only the session's leader.
void EndIfHungUp(int error) {
  if (error == EIO || TtyHungUp()) EndByHangUp();
}

bool ReportWriteError() {
  if (unreported_write_error == 0) return false;
  EndIfHungUp(unreported_write_error);
  InOutRes = DosWriteError(unreported_write_error);
  unreported_write_error = 0;
  return true;
}

// The keyboard tells a failed read by its errno; the system sees the DOS error.
int PumpKeys() {
  const int error = KeyboardPump();
  if (error != 0) EndIfHungUp(error);
  return error != 0 ? DosReadError(error) : 0;
}

void Repaint() {
  unshown_since = 0;
  TerminalRepaint(Screen());
}
void Suspend() {
  ShowNow();
  TerminalSuspend();
}
void Resume() {
  unshown_since = 0;
  TerminalResume(Screen());
}
void GiveBack() {
  ShowNow();
  // Keys typed from here on are the shell's: no wait may end for them.
  EventsForget(TtyFd());
  TerminalGiveBack();
}

// The exit sequence starts by showing the last state, so that an error line on
// this terminal lands where the cursor stands; the shell then goes on below it.
void BeforeExit() {
  ShowNow();
  if ((ErrorAddress.segment != 0 || ErrorAddress.offset != 0) && TtyIsStandardOutput())
    TerminalKeepCursorAtEnd();
}

// A line wait ends, or shows the screen and goes on, when the console's next
// timed work falls due: the screen's changes, or a lone ESC becoming a key.
std::int64_t LineWaitDue() {
  std::int64_t due = unshown_since != 0 ? unshown_since + kShowWithinMicros : 0;
  const std::int64_t escape = KeyboardEscapeDue();
  if (escape != 0 && (due == 0 || escape < due)) due = escape;
  return due != 0 ? due : kNoDeadline;
}
bool LineWaitRunDue() {
  const std::int64_t now = NowMicros();
  if (unshown_since != 0 && now >= unshown_since + kShowWithinMicros) ShowNow();
  const std::int64_t escape = KeyboardEscapeDue();
  return escape == 0 || now < escape;
}

// Ctrl-Break: the keyboard buffer emptied, "^C" and a line break, exit code 255.
[[noreturn]] void EndOnBreak() {
  KeyboardClear();
  KeyboardClearBreak();
  for (std::uint8_t b : std::string_view("^C\r\n")) Screen().PutByte(b);
  ShowNow();
  Halt(255);
}

// A file read that has to wait (a FIFO whose writer is slow) waits on the file,
// the keyboard and the signals together: a signal ends the run as anywhere, a
// key stops the read, Ctrl-Break ends as at any console call.
FileWait WaitForFile(int fd) {
  // A person sees the wait: what came before it is on the screen.
  ShowNow();
  for (;;) {
    ServiceSignals();
    const int error = PumpKeys();
    if (KeyboardBreakFlag()) EndOnBreak();
    if (KeyboardHasKey()) return FileWait::kKey;
    if (error != 0) {
      InOutRes = error;
      return FileWait::kFailed;
    }
    if (KeyboardWait(fd)) return FileWait::kReadable;
  }
}

// A wait that a key ends (a connection being made): the key is taken, so that
// it does not reach the shell once the run has ended.
bool TakeKeyDuringLineWait() {
  ServiceSignals();
  KeyboardPump();
  if (KeyboardBreakFlag()) EndOnBreak();
  if (!KeyboardHasKey()) return false;
  KeyboardClear();
  return true;
}

}  // namespace

TextScreen& Screen() {
  static TextScreen screen;
  return screen;
}

void ConsoleStart() {
  static bool started = false;
  if (started) return;
  started = true;
  // Before the terminal is touched: a stop or an end from then on is ours to handle.
  InstallSignalHandlers(Repaint, Suspend, Resume, TerminalGiveBackFromSignal);
  // KAVENDO_HEADLESS=1 keeps the console off any terminal (in-process tests).
  if (!TheSettings().headless) {
    // Which upload was refused, by the words it was given.
    if (InTerminalBackground()) EndStartedInBackground(ParamStr(1), ParamStr(2));
    if (!TerminalOpen(Screen())) {
      std::fprintf(stderr, "kavendo: needs a terminal to run in (/dev/tty: %s)\n",
                   std::strerror(errno));
      std::exit(1);
    }
    AtPlatformExit(GiveBack);
    AtExitSequenceStart(BeforeExit);
  }
  // On the run's event set once, for every wait on the line.
  EventsWatch(ConsoleInputFd());
  EventsWatch(SignalWakeFd());
  // The devices reach each other only through hooks, each with one slot
  // (pc/hook_slot.h): these, set here, and the UART's line speed and data hooks
  // and the lost line's, which the run record sets (pc/record/run_record.cpp).
  // What a person could notice waits for the screen: a delay, a tone. A
  // sounding tone spends a delay. A key ends a rest on the line, and the screen
  // is shown during one.
  SetDelayHook([](std::uint16_t ms) {
    Show();  // and the keyboard is looked at afresh after the delay
    if (!SpeakerSounding()) return false;
    SpeakerHold(ms);
    return true;
  });
  SetToneStartHook(Show);
  LineWaitHooks line_wait;
  line_wait.wake_fd = ConsoleInputFd;
  line_wait.wake_seen = KeyboardNoteWatched;
  line_wait.due = LineWaitDue;
  line_wait.run_due = LineWaitRunDue;
  line_wait.key_taken = TakeKeyDuringLineWait;
  line_wait.key_waiting = KeyboardHasKey;
  line_wait.show = Show;
  SetLineWaitHooks(line_wait);
  SetFileWaitHook(WaitForFile);
  // A terminal cannot tell the colour under its cursor; light grey on black is
  // what a PC's console shows after start-up.
  Screen().SetAttribute(0x07);
}

void ConsoleWrite(std::string_view bytes) {
  ServiceSignals();
  KeyboardPump();
  if (KeyboardBreakFlag()) EndOnBreak();
  for (unsigned char b : bytes)
    if (Screen().PutByte(b)) ShowNow(true);
  if (!bytes.empty()) NoteChange();
  ReportWriteError();
}

void ConsoleNoteChange() {
  NoteChange();
}

bool ConsoleKeyPressed() {
  ServiceSignals();
  if (ReportWriteError()) return false;
  int error = PumpKeys();
  if (error != 0) {
    InOutRes = error;
    return false;
  }
  return KeyboardHasKey();
}

std::uint8_t ConsoleReadKey() {
  // What the key answers must be on the screen; a failed show fails the read
  // as the write it stands for.
  ShowNow();
  if (ReportWriteError()) return 0;
  for (;;) {
    int error = PumpKeys();
    if (KeyboardBreakFlag()) EndOnBreak();
    if (KeyboardHasKey()) return KeyboardReadChar();
    if (error != 0) {
      InOutRes = error;
      return 0;
    }
    if (!TerminalActive()) {
      // Nothing can ever be typed without a terminal.
      InOutRes = kDosDiskReadError;
      return 0;
    }
    KeyboardWait();
  }
}

void ConsoleReadLine() {
  std::string line;
  for (;;) {
    std::uint8_t c = ConsoleReadKey();
    if (InOutRes != 0) return;
    if (c == 0) {
      ConsoleReadKey();  // an extended key's scan code: not part of the line
      continue;
    }
    if (c == 13) break;
    if (c == 8) {
      if (!line.empty()) {
        line.pop_back();
        ConsoleWrite("\b \b");
      }
    } else if (c >= 32 && line.size() < kLineLimit) {
      line.push_back(static_cast<char>(c));
      ConsoleWrite(std::string_view(line).substr(line.size() - 1));
    }
    if (InOutRes != 0) return;
  }
  ConsoleWrite("\r\n");
}

int ConsoleInputFd() {
  return TtyActive() ? TtyFd() : -1;
}

bool BreakPending() {
  KeyboardPump();
  return KeyboardBreakFlag();
}

}  // namespace pc
