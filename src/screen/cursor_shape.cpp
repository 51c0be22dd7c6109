#include "screen/cursor_shape.h"

#include "pc/display/video_bios.h"

std::uint16_t SavedCursorShape = 0;

namespace {

// Interrupt 10h, function 03h: CH start byte, CL end byte.
std::uint16_t GetCursorShape() {
  return pc::BiosGetCursorShape();
}

// Interrupt 10h, function 01h.
void SetCursorShape(std::uint16_t shape) {
  pc::BiosSetCursorShape(shape);
}

}  // namespace

void HideCursor() {
  // An already hidden cursor saves nothing, so the restore then gives 0000h.
  if (GetCursorShape() != kHiddenCursorShape) {
    SavedCursorShape = GetCursorShape();
    SetCursorShape(kHiddenCursorShape);
  }
}

void RestoreCursor() {
  SetCursorShape(SavedCursorShape);
}
