// A terminal screen as a user would see it, read back through libvterm: the
// text of each cell, its colours in PC palette numbers, blink, and the cursor.
// Rows and columns are 1-based, column first, as the PC counts them.
#pragma once

#include <vterm.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ktest {

// The PC colours the program's screens use, as Cell::fg and Cell::bg hold them.
inline constexpr int kBlack = 0;
inline constexpr int kBlue = 1;
inline constexpr int kLightGrey = 7;
inline constexpr int kLightGreen = 10;
inline constexpr int kYellow = 14;

// The terminal's own default colour (no colour was set for the cell).
inline constexpr int kDefaultColour = -1;
// A colour outside the 16 PC colours (256-colour index or RGB).
inline constexpr int kOtherColour = -2;

struct Cell {
  std::string text;  // UTF-8; a blank for an empty cell
  int fg = kDefaultColour;
  int bg = kDefaultColour;
  bool blink = false;
  bool bold = false;
};

class VtScreen {
 public:
  explicit VtScreen(int cols = 80, int rows = 25);
  ~VtScreen();
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;

  void Feed(std::string_view bytes);
  void Resize(int cols, int rows);
  // Fills every cell with 'E' (DECALN) without moving the cursor, so a test can
  // see which cells a later repaint did not reach.
  void FillWithPattern();

  // Where the terminal's answers to queries (cursor position reports) go.
  void SetReplySink(std::function<void(std::string_view)> sink);

  int Cols() const { return cols_; }
  int Rows() const { return rows_; }
  Cell CellAt(int col, int row) const;
  // The cells of one row from `from_col` to `to_col`, as UTF-8.
  std::string RowText(int row, int from_col, int to_col) const;
  std::string RowText(int row) const { return RowText(row, 1, cols_); }
  // Row text without its trailing blanks.
  std::string RowTrimmed(int row) const;
  bool RowBlank(int row) const { return RowTrimmed(row).empty(); }
  // Whether any row holds `text`.
  bool Contains(std::string_view text) const;

  int CursorCol() const;
  int CursorRow() const;
  bool CursorVisible() const { return cursor_visible_; }
  // The cursor style a DECSCUSR sequence set: underline or block, blinking or steady.
  bool CursorUnderline() const { return cursor_underline_; }
  bool CursorBlinking() const { return cursor_blink_; }
  // The attributes the next character would be written with (text empty).
  Cell Pen() const;
  bool AltScreen() const { return alt_screen_; }

  // The whole screen as text, one line per row, for failure messages.
  std::string Dump() const;

 private:
  static int OnSetTermProp(VTermProp prop, VTermValue* value, void* user);
  static void OnOutput(const char* bytes, std::size_t len, void* user);

  VTerm* vt_;
  VTermScreen* screen_;
  int cols_;
  int rows_;
  bool cursor_visible_ = true;
  bool cursor_underline_ = false;
  bool cursor_blink_ = false;
  bool alt_screen_ = false;
  std::function<void(std::string_view)> reply_sink_;
};

// A fresh terminal fed `output` one byte at a time, stopped at the first moment
// `reached` holds: a screen the program showed only briefly. Null if never.
std::unique_ptr<VtScreen> ReplayUntil(const std::string& output,
                                      const std::function<bool(const VtScreen&)>& reached);

// Maps a libvterm palette index (ANSI order, 8-15 bright) to the PC palette.
int PcColourFromAnsiIndex(int index);

}  // namespace ktest
