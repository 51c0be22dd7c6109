/*
 * Compares parts of a VtScreen with expected text or colours. The assertions stop at the first
 * differing row or collect wrong cells, then add the whole screen's dump to the message; the bool
 * checks return only the verdict. FieldIs relies on Padded to fill its expected text to the
 * field's width, so blanks after the text are checked too.
 */
#include "screen_expect.h"

namespace ktest {

::testing::AssertionResult RowsAre(const VtScreen& screen, const std::vector<std::string>& rows) {
  for (int row = 1; row <= screen.Rows(); ++row) {
    std::size_t index = static_cast<std::size_t>(row - 1);
    std::string want = index < rows.size() ? rows[index] : "";
    // The screen's trailing blanks are cut here, so an expected row must not end in blanks of its
    // own.
    std::string have = screen.RowTrimmed(row);
    if (have != want) {
      return ::testing::AssertionFailure()
             << "row " << row << " is \"" << have << "\", want \"" << want << "\"\n"
             << screen.Dump();
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult CellsHaveColours(const VtScreen& screen, int x1, int y1, int x2, int y2,
                                            int fg, int bg) {
  int wrong = 0;
  auto failure = ::testing::AssertionFailure();
  for (int row = y1; row <= y2; ++row) {
    for (int col = x1; col <= x2; ++col) {
      Cell cell = screen.CellAt(col, row);
      if (cell.fg == fg && cell.bg == bg && !cell.blink) continue;
      // Every wrong cell is counted but only the first five are described, which keeps the message
      // short when a whole area is off.
      if (++wrong <= 5) {
        failure << "cell (" << col << "," << row << ") \"" << cell.text << "\" is " << cell.fg
                << " on " << cell.bg << (cell.blink ? " blinking" : "") << ", want " << fg << " on "
                << bg << "\n";
      }
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return failure << wrong << " cells differ\n" << screen.Dump();
}

::testing::AssertionResult FieldIs(const VtScreen& screen, int col, int row, int width,
                                   const std::string& text) {
  // The last column is inclusive: col 10 with width 5 reads columns 10 to 14.
  std::string have = screen.RowText(row, col, col + width - 1);
  std::string want = Padded(text, static_cast<std::size_t>(width));
  if (have == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "row " << row << " from column " << col << " is \""
                                       << have << "\", want \"" << want << "\"\n"
                                       << screen.Dump();
}

bool UsesAlternateScreen(const std::string& bytes) {
  for (const char* sequence : {"\x1b[?1049h", "\x1b[?1047h", "\x1b[?47h"}) {
    if (bytes.find(sequence) != std::string::npos) return true;
  }
  return false;
}

bool ShowsWrappedText(const VtScreen& screen, const std::string& text, int left, int width,
                      int top) {
  int row = top;
  // The text is cut by bytes: 100 bytes at width 40 give parts of 40, 40 and 20 on three rows.
  // `width` must be above 0 or `from` would not advance; an empty text reads no row and passes.
  for (std::size_t from = 0; from < text.size(); from += static_cast<std::size_t>(width), ++row) {
    const std::string part = text.substr(from, static_cast<std::size_t>(width));
    // The last part is compared over its own length only, so whatever follows it on the row is not
    // looked at.
    if (screen.RowText(row, left, left + static_cast<int>(part.size()) - 1) != part) return false;
  }
  return true;
}

std::string Padded(std::string text, std::size_t width) {
  std::size_t cells = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter counts
  // as one cell. Text already `width` cells or longer comes back uncut.
  for (unsigned char c : text) cells += (c & 0xC0) != 0x80;
  if (cells < width) text.append(width - cells, ' ');
  return text;
}

}  // namespace ktest
