// The console operations every screen, key wait and tone uses. Output goes to the
// PC's text console. The tested operations check their I/O result right where
// they are called (they are inlined), so a failure is a run-time error at the
// caller's address; the *Unchecked form leaves the test to the caller
// (pc::CheckIo after several pieces).
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/dos/io_result.h"
#include "pc/sound/speaker.h"

#define KAVENDO_INLINE [[gnu::always_inline]] inline

KAVENDO_INLINE void SetWindow(int x1, int y1, int x2, int y2) {
  pc::Screen().SetWindow(x1, y1, x2, y2);
}
KAVENDO_INLINE void ClearWindow() {
  pc::Screen().ClearWindow();
  pc::ConsoleNoteChange();
}
KAVENDO_INLINE void MoveCursor(int x, int y) {
  pc::Screen().MoveCursor(x, y);
}
KAVENDO_INLINE void SetForeground(int colour) {
  pc::Screen().SetForeground(colour);
}
KAVENDO_INLINE void SetBackground(int colour) {
  pc::Screen().SetBackground(colour);
}

KAVENDO_INLINE void PutChar(std::uint8_t b) {
  char c = static_cast<char>(b);
  pc::ConsoleWrite(std::string_view(&c, 1));
  pc::CheckIo();
}
KAVENDO_INLINE void PutText(std::string_view text) {
  pc::ConsoleWrite(text);
  pc::CheckIo();
}
KAVENDO_INLINE void PutTextUnchecked(std::string_view text) {
  pc::ConsoleWrite(text);
}
KAVENDO_INLINE void NewLine() {
  pc::ConsoleWrite("\r\n");
  pc::CheckIo();
}

KAVENDO_INLINE bool KeyWaiting() {
  bool waiting = pc::ConsoleKeyPressed();
  pc::CheckIo();
  return waiting;
}
KAVENDO_INLINE std::uint8_t ReadKeyChar() {
  std::uint8_t c = pc::ConsoleReadKey();
  pc::CheckIo();
  return c;
}
// A wait for one key: every other key is read and dropped. Only the returned
// character counts, so the second half of a two-part keystroke ends it as well.
KAVENDO_INLINE void WaitForKeyChar(std::uint8_t key) {
  while (ReadKeyChar() != key) {
  }
}
KAVENDO_INLINE void WaitEnter() {
  pc::ConsoleReadLine();
  pc::CheckIo();
}

KAVENDO_INLINE void DelayMs(std::uint16_t ms) {
  pc::DelayMs(ms);
}
KAVENDO_INLINE void ToneOn(unsigned hz) {
  pc::SpeakerOn(hz);
}
KAVENDO_INLINE void ToneOff() {
  pc::SpeakerOff();
}

// Callers drain the keyboard this way, keeping the last key read.
extern std::uint8_t LastKey;
void DrainKeyboard();
