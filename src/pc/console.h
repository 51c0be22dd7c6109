// The text console of the PC: the screen model shown on the controlling terminal,
// the keyboard buffer, the speaker and delays. Failures set InOutRes (see
// io_result.h).
//
// Output goes into the model at once and reaches the terminal, in one write of
// what changed, when a person could notice: before a key is read, a delay, a
// tone or a stalled file read, before the process ends or stops, and during a
// wait on the serial line once the oldest change is 10 ms old. A failed write is reported by the
// next output call (or key read).
//
// Ctrl-Break: the Ctrl-C keystroke sets the break flag. The next key read or
// output flush then empties the keyboard buffer, writes "^C" and a line break,
// and halts with code 255.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/display/text_screen.h"

namespace pc {

// Opens /dev/tty (or runs without a terminal when there is none and
// KAVENDO_HEADLESS=1), sets raw mode, starts the model from the attribute under
// the cursor. Registers the terminal's give-back with the exit sequence.
void ConsoleStart();

TextScreen& Screen();

// Writes bytes through the model.
void ConsoleWrite(std::string_view bytes);
// Takes note of model changes made directly through Screen() (window clears).
void ConsoleNoteChange();

bool ConsoleKeyPressed();
std::uint8_t ConsoleReadKey();
// Reads a line with echo and backspace editing until Enter, then a line break.
void ConsoleReadLine();

// The terminal's input descriptor, for waits that also watch the keyboard; -1
// when there is none.
int ConsoleInputFd();

// Whether a Ctrl-Break is pending (for tests and the exit path).
bool BreakPending();

}  // namespace pc
