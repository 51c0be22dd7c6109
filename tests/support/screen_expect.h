// Checks over any VtScreen (the program's own screens are in kavendo_screens.h).
// The assertions name the first cells that differ and show the whole screen,
// so a failing end-to-end run explains itself.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vt_screen.h"

namespace ktest {

// Rows 1.. of the screen read, without trailing blanks, exactly `rows`; the
// rows after them are blank.
::testing::AssertionResult RowsAre(const VtScreen& screen, const std::vector<std::string>& rows);

// Every cell of columns x1..x2 of rows y1..y2 has these PC colours and no blink.
::testing::AssertionResult CellsHaveColours(const VtScreen& screen, int x1, int y1, int x2, int y2,
                                            int fg, int bg);

// The cells of row `row` from `col` on, `width` of them, read `text` followed
// by blanks.
::testing::AssertionResult FieldIs(const VtScreen& screen, int col, int row, int width,
                                   const std::string& text);

// Whether any of the alternate-screen switches appears in `bytes`.
bool UsesAlternateScreen(const std::string& bytes);

// `text` as written from the left edge of a window `width` columns wide whose
// first column is `left`, starting on screen row `top` and wrapping at its edge.
bool ShowsWrappedText(const VtScreen& screen, const std::string& text, int left, int width,
                      int top);

// UTF-8 text padded with blanks to `width` cells, for building expected rows.
std::string Padded(std::string text, std::size_t width);

}  // namespace ktest
