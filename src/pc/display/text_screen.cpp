/*
 * Bytes enter through PutByte, land at the cursor in the current attribute and may push it on
 * through NextRow and ScrollUp. Window and cursor are kept 0-based in screen coordinates, and the
 * cursor stays inside the window, so PutByte indexes the cells without a bounds check. Changing a
 * cell marks its row in damage_; moving the cursor marks nothing.
 */
#include "pc/display/text_screen.h"

namespace pc {

TextScreen::TextScreen() {
  DamageAll();
}

void TextScreen::SetWindow(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x2 < 1 || y2 < 1) return;
  if (x1 > x2 || y1 > y2) return;
  if (x2 > kScreenColumns || y2 > kScreenRows) return;
  wx1_ = x1 - 1;
  wy1_ = y1 - 1;
  wx2_ = x2 - 1;
  wy2_ = y2 - 1;
  cx_ = wx1_;
  cy_ = wy1_;
}

void TextScreen::ClearWindow() {
  for (int y = wy1_; y <= wy2_; ++y) {
    for (int x = wx1_; x <= wx2_; ++x) cells_[y][x] = Cell{' ', attr_};
    damage_ |= 1u << y;
  }
  cx_ = wx1_;
  cy_ = wy1_;
}

void TextScreen::MoveCursor(int x, int y) {
  int col = wx1_ + x - 1;
  int row = wy1_ + y - 1;
  if (x < 1 || y < 1 || col > wx2_ || row > wy2_) return;
  cx_ = col;
  cy_ = row;
}

void TextScreen::SetForeground(int colour) {
  // Above 15 the blink bit goes on with the low four bits as the colour.
  std::uint8_t fg = static_cast<std::uint8_t>(colour & 0x0F);
  // With attr_ at 17h, colour 20 (14h) gives 94h: background 1 kept, foreground 4, blink on.
  std::uint8_t blink = (colour & 0xF0) != 0 ? 0x80 : 0x00;
  attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | fg | blink);
}

void TextScreen::SetBackground(int colour) {
  attr_ = static_cast<std::uint8_t>((attr_ & 0x8F) | ((colour & 0x07) << 4));
}

void TextScreen::Put(int column, int row, Cell cell) {
  // The position is not checked here: column must be 1 to 80 and row 1 to 25, whatever the window.
  cells_[row - 1][column - 1] = cell;
  damage_ |= 1u << (row - 1);
}

void TextScreen::ScrollUp() {
  // Going from the top down reads each row before it is overwritten; a one-row window skips this
  // and is only blanked.
  for (int y = wy1_; y < wy2_; ++y)
    for (int x = wx1_; x <= wx2_; ++x) cells_[y][x] = cells_[y + 1][x];
  for (int x = wx1_; x <= wx2_; ++x) cells_[wy2_][x] = Cell{' ', attr_};
  for (int y = wy1_; y <= wy2_; ++y) damage_ |= 1u << y;
}

void TextScreen::NextRow() {
  if (cy_ < wy2_) {
    ++cy_;
  } else {
    ScrollUp();
  }
}

bool TextScreen::PutByte(std::uint8_t b) {
  switch (b) {
    case 13:
      cx_ = wx1_;
      return false;
    case 10:
      NextRow();
      return false;
    case 8:
      if (cx_ > wx1_) --cx_;
      return false;
    case 7:
      return true;
    default:
      break;
  }
  cells_[cy_][cx_] = Cell{b, attr_};
  damage_ |= 1u << cy_;
  if (cx_ < wx2_) {
    ++cx_;
  } else {
    // Past the right edge the cursor goes to the next row at once, scrolling below the bottom.
    cx_ = wx1_;
    NextRow();
  }
  return false;
}

}  // namespace pc
