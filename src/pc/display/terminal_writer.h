// The bytes that bring a terminal to the screen model: ANSI colours and cursor
// moves, the code page's glyphs as UTF-8, only the cells that differ from what
// the terminal shows. It writes into its own buffer and does no I/O; whoever
// owns the terminal writes Bytes() at once and calls Clear().
//
// The buffer is fixed and never grows, so a crash handler may still render into
// it. A terminal smaller than 80x25 shows what fits at its top-left.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/codepage.h"
#include "pc/display/text_screen.h"

namespace pc {

class TerminalWriter {
 public:
  // A full repaint of the largest kind fits many times over.
  static constexpr std::size_t kCapacity = 1 << 16;
  static constexpr std::size_t kTitleCapacity = 256;

  explicit TerminalWriter(const CodePage& code_page, bool cursor_shapes = true);

  // The terminal's size. A change is repainted in full at the next Render.
  void SetSize(int cols, int rows);
  // What the terminal shows is no longer known (a failed write, a resume): the
  // next Render clears it and paints everything.
  void Forget();
  // The cursor as the next Render leaves it.
  void SetCursor(bool visible, bool block);
  // A window title for the next Render to send (already escaped; cut at
  // kTitleCapacity), after any others set since the last one, in order. The
  // user's own title is saved before the first, and every HandBack and Lend puts
  // it back; the next Render after a Lend sends the last one again.
  void SetTitle(std::string_view title);

  // The changed cells of the rows in `damage` (bit r for row r+1; ignored after
  // Forget or SetSize), then the cursor's place and shape.
  void Render(const TextScreen& screen, std::uint32_t damage);
  void Bell();
  // Attributes reset, cursor visible and of the terminal's own shape, then the
  // cursor at the start of the row after the last output (or left where it is),
  // below everything the screen shows under it.
  void HandBack(bool keep_cursor);
  // The same before the terminal is lent to the shell, always on a row of its own.
  void Lend();

  std::string_view Bytes() const { return {buffer_.data(), size_}; }
  bool Empty() const { return size_ == 0; }
  void Clear() { size_ = 0; }

 private:
  void Put(std::string_view s);
  void PutNumber(int n);
  void MoveTo(int col, int row);
  void SetAttr(std::uint8_t attr);
  void PutCell(int col, int row, const Cell& cell);
  void PutCursorShape();
  void PutModesBack();
  void PutTitle();
  int CursorRowShown() const;
  int LastDrawnRow() const;
  void PutRowStart(int row);

  const CodePage& code_page_;
  bool cursor_shapes_;
  int cols_ = kScreenColumns;
  int rows_ = kScreenRows;

  // What the terminal shows of the 80x25 area, and where its cursor and pen are.
  Cell shown_[kScreenRows][kScreenColumns]{};
  bool shown_valid_ = false;
  int at_col_ = -1, at_row_ = -1;  // 1-based; -1 when not known
  int at_attr_ = -1;
  bool cursor_set_ = false;                            // untouched until asked
  bool cursor_visible_ = true, cursor_block_ = false;  // as wanted
  int shown_visible_ = -1, shown_block_ = -1;          // as sent; -1 when not known
  int model_col_ = 1, model_row_ = 1;                  // the model's cursor at the last Render

  void QueueTitle();

  std::array<char, kTitleCapacity> title_{};  // the last title set
  std::size_t title_size_ = 0;
  bool has_title_ = false, user_title_saved_ = false;
  std::array<char, 4 * kTitleCapacity> titles_pending_{};  // their sequences, in order
  std::size_t titles_pending_size_ = 0;

  std::array<char, kCapacity> buffer_{};
  std::size_t size_ = 0;
};

}  // namespace pc
