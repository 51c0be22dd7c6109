/*
 * Empties the keyboard buffer; LastKey stays unchanged when no key waits.
 */
#include "screen/console_ops.h"

std::uint8_t LastKey = 0;

void DrainKeyboard() {
  while (KeyWaiting()) LastKey = ReadKeyChar();
}
