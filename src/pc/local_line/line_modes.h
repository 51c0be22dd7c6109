// The termios modes of a host line: raw, parity marked, and the UART's frame
// and speed.
#pragma once

#include <termios.h>

#include <cstdint>

#include "pc/line/uart_host.h"

namespace pc {

// Raw input and output, receiver on, no modem control or flow control, parity
// checked and marked, reads that never block.
void MakeRaw(termios& t);

// The speed a termios speed code stands for (9600 for one it does not know).
std::uint32_t BaudOf(speed_t code);

// The modes that carry the UART's line settings, made from the line's present
// ones: raw with parity marked, the frame's size, parity and stop bits, and the
// standard speed nearest the divisor's (the present one for divisor 0). baud is
// the speed the modes hold.
struct LineModes {
  termios modes;
  std::uint32_t baud;
};
LineModes ModesFor(const termios& present, const LineSettings& settings);

// How long a frame takes on the line at `baud`, in microseconds rounded up:
// the start bit, the data bits, parity and the stop bits. A line without the
// line-status ioctl tells its transmitter's state by it.
std::int64_t FrameMicros(std::uint32_t baud, const LineSettings& settings);

}  // namespace pc
