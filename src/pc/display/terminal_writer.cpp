#include "pc/display/terminal_writer.h"

#include <cstring>

namespace pc {

namespace {

// PC colour order (blue first) to ANSI order (red first).
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::uint32_t kAllRows = (1u << kScreenRows) - 1;

}  // namespace

TerminalWriter::TerminalWriter(const CodePage& code_page, bool cursor_shapes)
    : code_page_(code_page), cursor_shapes_(cursor_shapes) {}

void TerminalWriter::Put(std::string_view s) {
  // Never more than kCapacity: a render between two writes stays far below it.
  const std::size_t n = std::min(s.size(), buffer_.size() - size_);
  std::memcpy(buffer_.data() + size_, s.data(), n);
  size_ += n;
}

void TerminalWriter::PutNumber(int n) {
  char digits[12];
  int len = 0;
  unsigned u = n < 0 ? 0u : static_cast<unsigned>(n);
  do {
    digits[len++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0 && len < 11);
  char out[12];
  for (int i = 0; i < len; ++i) out[i] = digits[len - 1 - i];
  Put(std::string_view(out, static_cast<std::size_t>(len)));
}

void TerminalWriter::SetSize(int cols, int rows) {
  if (cols <= 0 || rows <= 0) {
    cols = kScreenColumns;
    rows = kScreenRows;
  }
  if (cols == cols_ && rows == rows_) return;
  cols_ = cols;
  rows_ = rows;
  Forget();
}

void TerminalWriter::Forget() {
  shown_valid_ = false;
  at_col_ = at_row_ = at_attr_ = -1;
  shown_visible_ = shown_block_ = -1;
}

void TerminalWriter::SetCursor(bool visible, bool block) {
  cursor_visible_ = visible;
  cursor_block_ = block;
  cursor_set_ = true;
}

void TerminalWriter::SetTitle(std::string_view title) {
  title_size_ = std::min(title.size(), title_.size());
  std::memcpy(title_.data(), title.data(), title_size_);
  has_title_ = true;
  QueueTitle();
}

void TerminalWriter::QueueTitle() {
  const std::string_view title(title_.data(), title_size_);
  const std::size_t size = 4 + title.size() + 1;
  // Titles come far slower than renders; should many pile up, the last one wins.
  if (titles_pending_size_ + size > titles_pending_.size()) titles_pending_size_ = 0;
  char* at = titles_pending_.data() + titles_pending_size_;
  std::memcpy(at, "\x1b]2;", 4);
  std::memcpy(at + 4, title.data(), title.size());
  at[4 + title.size()] = '\a';
  titles_pending_size_ += size;
}

void TerminalWriter::PutTitle() {
  if (titles_pending_size_ == 0) return;
  if (!user_title_saved_) Put("\x1b[22;0t");
  user_title_saved_ = true;
  Put(std::string_view(titles_pending_.data(), titles_pending_size_));
  titles_pending_size_ = 0;
}

void TerminalWriter::MoveTo(int col, int row) {
  if (col == at_col_ && row == at_row_) return;
  Put("\x1b[");
  PutNumber(row);
  Put(";");
  PutNumber(col);
  Put("H");
  at_col_ = col;
  at_row_ = row;
}

void TerminalWriter::SetAttr(std::uint8_t attr) {
  if (attr == at_attr_) return;
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  Put("\x1b[0;");
  if (attr & 0x80) Put("5;");
  PutNumber(fg < 8 ? 30 + kAnsiOf[fg] : 90 + kAnsiOf[fg - 8]);
  Put(";");
  PutNumber(40 + kAnsiOf[bg]);
  Put("m");
  at_attr_ = attr;
}

void TerminalWriter::PutCell(int col, int row, const Cell& cell) {
  MoveTo(col, row);
  SetAttr(cell.attr);
  Put(code_page_.glyph[cell.ch]);
  // At the terminal's last column its cursor waits to wrap; position afresh.
  at_col_ = col < cols_ ? col + 1 : -1;
}

void TerminalWriter::PutCursorShape() {
  if (!cursor_set_) return;
  if (shown_visible_ == static_cast<int>(cursor_visible_) &&
      shown_block_ == static_cast<int>(cursor_block_))
    return;
  Put(cursor_visible_ ? "\x1b[?25h" : "\x1b[?25l");
  // Blinking block or blinking underline, as the PC's hardware cursor blinks.
  if (cursor_visible_ && cursor_shapes_) Put(cursor_block_ ? "\x1b[1 q" : "\x1b[3 q");
  shown_visible_ = cursor_visible_;
  shown_block_ = cursor_block_;
}

void TerminalWriter::Render(const TextScreen& screen, std::uint32_t damage) {
  PutTitle();
  // A cursor going away goes before the painting, so it is not seen moving.
  if (!cursor_visible_) PutCursorShape();
  if (!shown_valid_) {
    Put("\x1b[0m\x1b[H\x1b[2J");
    at_col_ = at_row_ = 1;
    at_attr_ = -1;
    damage = kAllRows;
  }
  const int last_row = rows_ < kScreenRows ? rows_ : kScreenRows;
  const int last_col = cols_ < kScreenColumns ? cols_ : kScreenColumns;
  for (int row = 1; row <= last_row; ++row) {
    if ((damage & (1u << (row - 1))) == 0) continue;
    for (int col = 1; col <= last_col; ++col) {
      const Cell& cell = screen.At(col, row);
      Cell& seen = shown_[row - 1][col - 1];
      if (shown_valid_ && seen == cell) continue;
      PutCell(col, row, cell);
      seen = cell;
    }
  }
  shown_valid_ = true;
  model_col_ = screen.CursorColumn();
  model_row_ = screen.CursorRow();
  if (model_col_ <= cols_ && model_row_ <= rows_) MoveTo(model_col_, model_row_);
  PutCursorShape();
}

void TerminalWriter::Bell() {
  Put("\a");
}

int TerminalWriter::CursorRowShown() const {
  return std::min(model_row_, rows_);
}

// The lowest row the terminal shows anything on: a glyph, or a colour behind a
// blank (the status row); 0 when it shows nothing.
int TerminalWriter::LastDrawnRow() const {
  if (!shown_valid_) return 0;
  for (int row = std::min(kScreenRows, rows_); row >= 1; --row) {
    for (int col = 1; col <= std::min(kScreenColumns, cols_); ++col) {
      const Cell& cell = shown_[row - 1][col - 1];
      const bool glyph = cell.ch != ' ' && cell.ch != 0 && cell.ch != 0xFF;
      if (glyph || (cell.attr & 0x70) != 0) return row;
    }
  }
  return 0;
}

void TerminalWriter::PutRowStart(int row) {
  Put("\x1b[");
  PutNumber(row);
  Put(";1H");
}

void TerminalWriter::PutModesBack() {
  if (user_title_saved_) Put("\x1b[23;0t");
  user_title_saved_ = false;
  titles_pending_size_ = 0;
  if (has_title_) QueueTitle();
  Put("\x1b[0m");
  if (cursor_shapes_) Put("\x1b[0 q");
  Put("\x1b[?25h");
  at_col_ = at_row_ = at_attr_ = -1;
  shown_visible_ = shown_block_ = -1;
}

void TerminalWriter::HandBack(bool keep_cursor) {
  // The shell goes on at the start of the row after the last output (the
  // cursor's own row when that is still empty). A screen that stands below the
  // cursor (the frame after a break or an error) is not written over: the prompt
  // goes below all of it. The screen itself stays.
  const int row = CursorRowShown();
  const int last = LastDrawnRow();
  PutModesBack();
  if (last > row) {
    PutRowStart(last);
    Put("\r\n");
  } else if (!keep_cursor) {
    PutRowStart(row);
    if (model_col_ > 1) Put("\r\n");
  }
}

void TerminalWriter::Lend() {
  const int row = std::max(CursorRowShown(), LastDrawnRow());
  PutModesBack();
  PutRowStart(row);
  Put("\r\n");
}

}  // namespace pc
