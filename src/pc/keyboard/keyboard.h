// The keyboard buffer: keystrokes decoded from the terminal, the two-part read of
// extended keys, and the break flag.
#pragma once

#include <cstdint>

#include "pc/keyboard/key_decoder.h"

namespace pc {

// Reads what the terminal has (never blocks) into the buffer. Returns 0, or the
// errno of a failed read.
int KeyboardPump();
// The buffer as the last pump left it.
bool KeyboardHasKey();
// Takes the next keystroke's character, or 0 and then its scan code at the next
// call. Only when KeyboardHasKey.
std::uint8_t KeyboardReadChar();
// Told by a wait elsewhere that watched the terminal whether it had input: a
// pump right after a quiet one need not look again.
void KeyboardNoteWatched(bool input);
// Time has passed since that wait (a delay, a show): the next pump looks.
void KeyboardLookAgain();
// When a lone ESC held back by the decoder becomes a key of its own (NowMicros),
// or 0 when none is held back.
std::int64_t KeyboardEscapeDue();
// Sleeps until the terminal has input (or the ESC delay ends, or a signal comes),
// then services the signals. With also_fd, wakes too when that descriptor is
// ready, and tells so.
bool KeyboardWait(int also_fd = -1);
void KeyboardClear();
bool KeyboardBreakFlag();
void KeyboardClearBreak();

// For tests run without a terminal: put a keystroke in the buffer.
void KeyboardInject(KeyStroke k);

}  // namespace pc
