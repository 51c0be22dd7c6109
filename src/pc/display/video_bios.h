// Cursor shape as the video BIOS keeps it (start byte high, end byte low). The
// shape starts as 0607h. A shape whose cursor-control bits (bits 5-6 of the start
// byte) are 01 hides the terminal's cursor; any other shows it, as a block or an
// underline according to its scan lines.
#pragma once

#include <cstdint>

namespace pc {

std::uint16_t BiosGetCursorShape();
void BiosSetCursorShape(std::uint16_t shape);

}  // namespace pc
