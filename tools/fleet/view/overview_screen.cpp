#include "view/overview_screen.h"

#include <algorithm>

namespace fleet {

namespace {

constexpr std::uint8_t kPlain = 0x07;    // light grey on black
constexpr std::uint8_t kReverse = 0x70;  // black on light grey
// The cells lent out: the control range (0 stays the blank it is) and DEL.
constexpr std::uint8_t kFirstLent = 0x01, kLastLent = 0x1F, kDelCell = 0x7F;
constexpr std::size_t kLendable = kLastLent - kFirstLent + 2;

// The characters of a UTF-8 text; a malformed byte is U+FFFD.
std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x06 ? 2
                               : (lead >> 4) == 0x0E ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    char32_t c = length == 1   ? lead
                 : length == 2 ? lead & 0x1F
                 : length == 3 ? lead & 0x0F
                               : lead & 0x07;
    std::size_t n = 1;
    while (length > 1 && n < length && i + n < text.size() &&
           (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + n]) & 0x3F);
      ++n;
    }
    out.push_back(length == 0 || n < length ? U'\uFFFD' : c);
    i += length == 0 ? 1 : n;
  }
  return out;
}

// Characters every terminal draws one cell wide: Latin, Greek, Cyrillic,
// punctuation, arrows, mathematical signs, box drawing. Combining marks,
// invisible ones and wide ones would shift the rest of the row.
bool OneCell(char32_t c) {
  constexpr struct {
    char32_t first, last;
  } kRanges[] = {
      {0x00A1, 0x02FF}, {0x0370, 0x0482}, {0x048A, 0x052F}, {0x1E00, 0x1FFF}, {0x2010, 0x2027},
      {0x2030, 0x205E}, {0x2070, 0x20CF}, {0x2100, 0x22FF}, {0x2500, 0x25FF},
  };
  for (const auto& r : kRanges)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

}  // namespace

OverviewScreen::OverviewScreen(const pc::CodePage& code_page, bool cursor_shapes)
    : page_(code_page), original_(code_page), writer_(page_, cursor_shapes) {
  writer_.SetCursor(false, false);
}

void OverviewScreen::SetSize(int columns, int rows) {
  writer_.SetSize(columns, rows);
  rows_ = rows > 0 ? rows : pc::kScreenRows;
}

// The characters of `rows` the code page lacks and no cell is lent to yet.
std::vector<char32_t> OverviewScreen::Unlent(const std::vector<std::string>& rows) const {
  std::vector<char32_t> found;
  for (const std::string& row : rows)
    for (const char32_t c : CodePoints(row))
      if (page_.ByteFor(c) < 0 && OneCell(c) && !lent_.contains(c) &&
          std::find(found.begin(), found.end(), c) == found.end())
        found.push_back(c);
  return found;
}

// A character keeps the cell it was lent while it is shown; new ones get free
// cells, and when too few are left every cell is given back and the terminal
// painted afresh. Beyond what can be lent at all, a character is drawn as "?".
void OverviewScreen::LendCells(const std::vector<std::string>& rows) {
  std::vector<char32_t> wanted = Unlent(rows);
  if (wanted.empty()) return;
  if (lent_.size() + wanted.size() > kLendable) {
    lent_.clear();
    page_.glyph = original_.glyph;
    writer_.Forget();
    wanted = Unlent(rows);
    if (wanted.size() > kLendable) wanted.resize(kLendable);
  }
  for (const char32_t c : wanted) {
    const auto cell = static_cast<std::uint8_t>(
        lent_.size() < kLendable - 1 ? kFirstLent + lent_.size() : kDelCell);
    lent_[c] = cell;
    page_.glyph[cell] = Utf8(c);
  }
}

std::uint8_t OverviewScreen::CellOf(char32_t c) {
  if (const int byte = page_.ByteFor(c); byte >= 0) return static_cast<std::uint8_t>(byte);
  if (const auto it = lent_.find(c); it != lent_.end()) return it->second;
  return '?';
}

std::string_view OverviewScreen::Show(const std::vector<std::string>& rows,
                                      std::optional<std::size_t> highlighted) {
  writer_.Clear();
  LendCells(rows);
  // A terminal shorter than the screen keeps the last row (the hints) on its
  // own last row; the rows above it go first.
  std::vector<std::string> shown = rows;
  const auto last = static_cast<std::size_t>(rows_ - 1);
  if (rows_ >= 2 && last + 1 < shown.size()) {
    shown[last] = shown.back();
    if (highlighted == shown.size() - 1) {
      highlighted = last;
    } else if (highlighted >= last) {
      highlighted.reset();
    }
  }
  for (int row = 1; row <= pc::kScreenRows; ++row) {
    const auto r = static_cast<std::size_t>(row - 1);
    const std::uint8_t attr = highlighted == r ? kReverse : kPlain;
    const std::vector<char32_t> text =
        r < shown.size() ? CodePoints(shown[r]) : std::vector<char32_t>{};
    for (int column = 1; column <= pc::kScreenColumns; ++column) {
      const auto c = static_cast<std::size_t>(column - 1);
      const pc::Cell cell{c < text.size() ? CellOf(text[c]) : std::uint8_t{' '}, attr};
      if (screen_.At(column, row) != cell) screen_.Put(column, row, cell);
    }
  }
  screen_.MoveCursor(1, 1);
  writer_.Render(screen_, screen_.TakeDamage());
  return writer_.Bytes();
}

std::string_view OverviewScreen::HandBack() {
  writer_.Clear();
  writer_.HandBack(false);
  return writer_.Bytes();
}

}  // namespace fleet
