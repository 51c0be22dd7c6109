#include "pc/console.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/clock.h"
#include "pc/display/terminal.h"
#include "pc/dos/dos_errors.h"
#include "pc/dos/dos_files.h"
#include "pc/dos/io_result.h"
#include "pc/dos/process_exit.h"
#include "pc/keyboard/keyboard.h"
#include "pc/settings.h"
#include "pc/signals.h"
#include "pc/sound/speaker.h"
#include "pc/uart/line_wait.h"

namespace pc {

namespace {

constexpr std::size_t kLineLimit = 126;  // room of the DOS line buffer

void Repaint() {
  TerminalRepaint(Screen());
}
void Resume() {
  TerminalResume(Screen());
}

// The exit sequence starts by showing the last state, so that an error line on
// this terminal lands where the cursor stands; the shell then goes on below it.
void BeforeExit() {
  TerminalShow(Screen());
  if ((ErrorAddress.segment != 0 || ErrorAddress.offset != 0) && TerminalIsStandardOutput())
    TerminalKeepCursorAtEnd();
}

void Show() {
  int error = TerminalShow(Screen());
  if (error != 0) InOutRes = DosWriteError(error);
}

// Ctrl-Break: the keyboard buffer emptied, "^C" and a line break, exit code 255.
[[noreturn]] void EndOnBreak() {
  KeyboardClear();
  KeyboardClearBreak();
  for (std::uint8_t b : std::string_view("^C\r\n")) Screen().PutByte(b);
  TerminalShow(Screen());
  Halt(255);
}

// A file read that has to wait (a FIFO whose writer is slow) waits on the file,
// the keyboard and the signals together: a signal ends the run as anywhere, a
// key stops the read, Ctrl-Break ends as at any console call.
FileWait WaitForFile(int fd) {
  for (;;) {
    ServiceSignals();
    const int error = KeyboardPump();
    if (KeyboardBreakFlag()) EndOnBreak();
    if (KeyboardHasKey()) return FileWait::kKey;
    if (error != 0) {
      InOutRes = error;
      return FileWait::kFailed;
    }
    if (KeyboardWait(fd)) return FileWait::kReadable;
  }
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
  // KAVENDO_HEADLESS=1 keeps the console off any terminal (in-process tests).
  if (!TheSettings().headless) {
    if (!TerminalOpen()) {
      std::fprintf(stderr, "kavendo: needs a terminal to run in (/dev/tty: %s)\n",
                   std::strerror(errno));
      std::exit(1);
    }
    AtPlatformExit(TerminalGiveBack);
    AtExitSequenceStart(BeforeExit);
  }
  InstallSignalHandlers(Repaint, TerminalSuspend, Resume);
  // The devices reach each other only through hooks set here: a sounding tone
  // spends a delay, and a key ends a rest on the line.
  SetDelayHook([](std::uint16_t ms) {
    if (!SpeakerSounding()) return false;
    SpeakerHold(ms);
    return true;
  });
  LineWaitHooks line_wait;
  line_wait.wake_fd = ConsoleInputFd;
  line_wait.wake_seen = KeyboardNoteWatched;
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
    if (Screen().PutByte(b)) TerminalBell();
  Show();
}

void ConsoleFlush() {
  TerminalShow(Screen());
}

bool ConsoleKeyPressed() {
  ServiceSignals();
  int error = KeyboardPump();
  if (error != 0) {
    InOutRes = error;
    return false;
  }
  return KeyboardHasKey();
}

std::uint8_t ConsoleReadKey() {
  for (;;) {
    int error = KeyboardPump();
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
  return TerminalActive() ? TerminalFd() : -1;
}

bool BreakPending() {
  KeyboardPump();
  return KeyboardBreakFlag();
}

}  // namespace pc
