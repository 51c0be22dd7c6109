#include "pc/display/video_bios.h"

#include "pc/display/terminal.h"

namespace pc {

namespace {

// The colour text modes' usual shape: scan lines 6 to 7, an underline.
std::uint16_t cursor_shape = 0x0607;

}  // namespace

std::uint16_t BiosGetCursorShape() {
  return cursor_shape;
}

void BiosSetCursorShape(std::uint16_t shape) {
  cursor_shape = shape;
  int start = (shape >> 8) & 0x1F;
  int end = shape & 0x1F;
  bool hidden = ((shape >> 8) & 0x60) == 0x20;
  // Four or more scan lines, or a start below the end (a split cursor), read as a block.
  bool block = start > end || end - start >= 3;
  TerminalSetCursor(!hidden, block);
}

}  // namespace pc
