// The controlling terminal, with one owner: opened once and set raw, its modes
// lent back around a stop and given back at the end. The display writes to it
// and the keyboard reads from it; neither holds the descriptor itself.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace pc {

// Opens /dev/tty without blocking and sets raw mode; false (with errno set) when
// there is none.
bool TtyOpen();
// Open and not given back yet.
bool TtyActive();
// The descriptor to wait on; -1 before it is opened.
int TtyFd();

// Bytes typed so far, never waiting. Returns the count, 0 for none (always once
// given back), or -errno.
ssize_t TtyRead(char* buffer, std::size_t size);
// One write of what the terminal takes now: as ::write (EAGAIN when it is full).
// Async-signal-safe.
ssize_t TtyWrite(const char* bytes, std::size_t size);
// True once the terminal has hung up.
bool TtyHungUp();
// Whether standard output is this terminal too.
bool TtyIsStandardOutput();
// The terminal's size; false when it tells none.
bool TtySize(int& columns, int& rows);

// Around a stop: the original modes once the output has gone out, raw again after.
void TtyLendModes();
void TtyTakeModes();
// The original modes back for good; reads find nothing from then on.
// Async-signal-safe.
void TtyGiveBack();
// The error of the first change of modes the terminal refused since it was
// opened (lent, taken back or given back), 0 for none.
int TtyModesError();

}  // namespace pc
