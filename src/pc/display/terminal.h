// The display on the controlling terminal (which pc/tty owns): raw mode while the program runs, the
// screen model shown at its top-left in 16 colours with OEM glyphs, and everything given back at
// the end (modes, attributes, a visible cursor; the screen stays as it is).
//
// The bytes come from a TerminalWriter (only the cells that differ), written in
// one write per flush. A terminal smaller than 80x25 shows what fits.
#pragma once

#include <string>
#include <string_view>

#include "pc/display/text_screen.h"

namespace pc {

// Opens the terminal (pc/tty) in raw mode; false (with errno set) when there is
// none. `model` is what a crash shows before it gives the terminal back.
bool TerminalOpen(TextScreen& model);
bool TerminalActive();

// Shows the model's damaged rows and its cursor, then rings the bell when asked,
// in one write (none when nothing changed). Returns 0, or the errno of a failed
// write.
int TerminalShow(TextScreen& screen, bool bell = false);
// Takes the terminal's size anew and repaints everything (after SIGWINCH).
void TerminalRepaint(TextScreen& screen);
// The cursor as the next TerminalShow leaves it.
void TerminalSetCursor(bool visible, bool block);

// Something was written to the terminal behind the model's back and ended its
// own line (the run-time error line): the give-back leaves the cursor there.
void TerminalKeepCursorAtEnd();

// Shows `title` as the terminal's window title (already escaped) with the next
// TerminalShow, saving the user's own title first; every give-back and stop
// restores it. Nothing is sent
// where titles are off (see Settings::title).
void TerminalSetTitle(std::string_view title);

// "terminal 60×20; 80×25 needed" while the terminal is smaller than the
// screen, else "". A run that had one says so on standard error at its end.
std::string TerminalSizeNote();

// Lends the terminal to the shell while the program is stopped (Ctrl-Z from a
// job-control shell, SIGTSTP), and takes it again, repainted, when it goes on.
void TerminalSuspend();
void TerminalResume(TextScreen& screen);

// Gives the terminal back: attributes reset, cursor visible and of the default
// shape, the cursor below the last output, the original modes. Safe to call twice.
void TerminalGiveBack();
// The same with async-signal-safe calls only, for a crash; the model's pending
// changes are shown first.
void TerminalGiveBackFromSignal();

}  // namespace pc
