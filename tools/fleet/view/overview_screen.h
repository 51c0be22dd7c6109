// The overview's rows on the terminal through kavendo's own writer
// (pc::TerminalWriter over a pc::TextScreen): the rows' UTF-8 as cells of the
// code page, the highlighted row in reverse video, and only the cells that
// changed sent. A character the code page lacks ("×" in code page 437) is
// lent a cell of the control range, which no row holds (pc::EscapedText writes
// controls out), drawn as the character itself; one a terminal may draw wider
// or narrower than a cell is drawn as "?".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pc/codepage.h"
#include "pc/display/terminal_writer.h"
#include "pc/display/text_screen.h"

namespace fleet {

class OverviewScreen {
 public:
  explicit OverviewScreen(const pc::CodePage& code_page, bool cursor_shapes = true);

  // The terminal's size, taken again after SIGWINCH. One shorter than the
  // screen keeps the last row (the hints) on its own last row.
  void SetSize(int columns, int rows);
  // The bytes that bring the terminal to `rows` ("" when nothing changed),
  // valid until the next call. The cursor is hidden and left at the top left:
  // a client smaller than the window sees the part around it, where the note
  // of its size is.
  std::string_view Show(const std::vector<std::string>& rows,
                        std::optional<std::size_t> highlighted);
  // The bytes that give the terminal back: attributes reset, cursor shown,
  // below what the screen shows.
  std::string_view HandBack();

  const pc::TextScreen& Screen() const { return screen_; }

 private:
  std::uint8_t CellOf(char32_t c);
  std::vector<char32_t> Unlent(const std::vector<std::string>& rows) const;
  void LendCells(const std::vector<std::string>& rows);

  pc::CodePage page_;  // the code page, with the cells lent to other characters
  const pc::CodePage& original_;
  pc::TextScreen screen_;
  pc::TerminalWriter writer_;
  std::unordered_map<char32_t, std::uint8_t> lent_;
  int rows_ = pc::kScreenRows;
};

}  // namespace fleet
