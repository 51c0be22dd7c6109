// The 80x25 colour text screen as the program sees it: cells of a character byte
// and an attribute, a window, a cursor relative to the window and a current
// attribute. This model is the truth of what is on the screen; the terminal
// writer shows its changes.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

class TextScreen {
 public:
  TextScreen();

  // Window corners are 1-based screen positions; an invalid window is ignored.
  void SetWindow(int x1, int y1, int x2, int y2);
  // Blanks the window in the current attribute; cursor to the window's (1,1).
  void ClearWindow();
  // Cursor relative to the window; ignored outside it.
  void MoveCursor(int x, int y);
  // 0-15; above 15 sets the blink bit with the low four bits.
  void SetForeground(int colour);
  // Low three bits.
  void SetBackground(int colour);
  // Shows one byte at the cursor, or acts on CR, LF, BS and BEL. Returns true for
  // BEL, which the caller sounds.
  bool PutByte(std::uint8_t b);

  // The cursor relative to the window, 1-based: (1,1) is the window's top left
  // corner, as MoveCursor takes it.
  int CursorX() const { return cx_ - wx1_ + 1; }
  int CursorY() const { return cy_ - wy1_ + 1; }
  // The cursor on the screen, 1-based: column 1 to 80, row 1 to 25.
  int CursorColumn() const { return cx_ + 1; }
  int CursorRow() const { return cy_ + 1; }
  std::uint8_t Attribute() const { return attr_; }
  void SetAttribute(std::uint8_t attr) { attr_ = attr; }

  // 1-based screen position.
  const Cell& At(int column, int row) const { return cells_[row - 1][column - 1]; }
  void Put(int column, int row, Cell cell);

  // Rows changed since the last TakeDamage, as a bit mask (bit r for row r+1).
  std::uint32_t TakeDamage() {
    std::uint32_t d = damage_;
    damage_ = 0;
    return d;
  }
  void DamageAll() { damage_ = (1u << kScreenRows) - 1; }

 private:
  void NextRow();
  void ScrollUp();

  std::array<std::array<Cell, kScreenColumns>, kScreenRows> cells_{};
  int wx1_ = 0, wy1_ = 0, wx2_ = kScreenColumns - 1, wy2_ = kScreenRows - 1;  // 0-based
  int cx_ = 0, cy_ = 0;  // 0-based, on the screen
  std::uint8_t attr_ = 0x07;
  std::uint32_t damage_ = 0;
};

}  // namespace pc
