#include "pc/display/terminal_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "pc/codepage.h"
#include "pc/display/text_screen.h"
#include "vt_screen.h"

namespace {

using pc::Cell;
using pc::TerminalWriter;
using pc::TextScreen;

constexpr int kAny = -99;

struct Size {
  int cols = 80;
  int rows = 25;
};

struct Expect {
  int col, row;
  std::string text;  // "E": the cell was not written after the pattern went in
  int fg = kAny, bg = kAny;
  bool blink = false;
};

// The model is shown on a terminal of size `first`, the terminal is filled with
// a pattern (and maybe resized to `second`), the model changes, and it is shown
// again: what the terminal then shows is checked.
struct Case {
  const char* name;
  int code_page = 437;
  Size first, second;
  std::function<void(TextScreen&)> before, after;
  std::vector<Expect> cells;
  int cursor_col = 0, cursor_row = 0;  // 0: not checked
};

void Text(TextScreen& s, int col, int row, const std::string& text, std::uint8_t attr = 0x07) {
  for (unsigned char c : text) s.Put(col++, row, Cell{c, attr});
}

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"OnlyChangedCellsAreWritten",
       437,
       {},
       {},
       [](TextScreen& s) { Text(s, 1, 3, "hello"); },
       [](TextScreen& s) {
         Text(s, 5, 3, "X");
         Text(s, 1, 3, "h");  // the same as shown: nothing to send
         s.MoveCursor(10, 4);
       },
       {{5, 3, "X"}, {4, 3, "E"}, {1, 3, "E"}, {1, 1, "E"}, {80, 25, "E"}},
       10,
       4},
      {"LastColumnAndBottomRightNeitherWrapNorScroll",
       437,
       {},
       {},
       {},
       [](TextScreen& s) {
         Text(s, 80, 1, "R");
         Text(s, 1, 2, "T");
         Text(s, 80, 25, "S");
         s.MoveCursor(1, 1);
       },
       {{80, 1, "R"}, {1, 2, "T"}, {80, 25, "S"}, {1, 1, "E"}, {79, 25, "E"}, {2, 2, "E"}},
       1,
       1},
      {"BrightAndBlinkingAttributes",
       437,
       {},
       {},
       {},
       [](TextScreen& s) {
         Text(s, 1, 1, "b", 0x1E);  // yellow on blue
         Text(s, 2, 1, "k", 0x8C);  // blinking light red on black
         Text(s, 3, 1, "n", 0x70);  // black on light grey, no blink left over
         Text(s, 4, 1, "w", 0xF7);  // blink bit with a light grey background
       },
       {{1, 1, "b", 14, 1, false},
        {2, 1, "k", 12, 0, true},
        {3, 1, "n", 0, 7, false},
        {4, 1, "w", 7, 7, true}}},
      {"CodePage852Glyphs",
       852,
       {},
       {},
       {},
       [](TextScreen& s) { Text(s, 1, 1, "\x85\xE7\xC9\xA0"); },
       {{1, 1, "\u016F"}, {2, 1, "\u0161"}, {3, 1, "\u2554"}, {4, 1, "\u00E1"}}},
      {"SmallerTerminalShowsWhatFits",
       437,
       {},
       {40, 10},
       {},
       [](TextScreen& s) {
         Text(s, 1, 1, std::string(80, '#'));
         Text(s, 40, 10, "QW");
         Text(s, 1, 11, "below");
         s.MoveCursor(3, 5);
       },
       // Repainted in full after the resize, with nothing past the edges.
       {{40, 1, "#"}, {1, 2, " "}, {40, 10, "Q"}, {39, 10, " "}, {1, 9, " "}},
       3,
       5},
      {"GrowingBackRepaintsEverything",
       437,
       {40, 10},
       {},
       [](TextScreen& s) { Text(s, 60, 20, "G"); },
       {},
       {{60, 20, "G"}, {1, 1, " "}, {80, 25, " "}}},
  };
  return cases;
}

class TerminalWriterCases : public ::testing::TestWithParam<Case> {};

TEST_P(TerminalWriterCases, TerminalShowsTheModel) {
  const Case& c = GetParam();
  TextScreen screen;
  auto writer = std::make_unique<TerminalWriter>(pc::CodePageNumbered(c.code_page));
  ktest::VtScreen vt(c.first.cols, c.first.rows);
  writer->SetSize(c.first.cols, c.first.rows);
  const auto show = [&] {
    writer->Render(screen, screen.TakeDamage());
    vt.Feed(writer->Bytes());
    writer->Clear();
  };
  if (c.before) c.before(screen);
  show();
  if (c.second.cols != c.first.cols || c.second.rows != c.first.rows) {
    vt.Resize(c.second.cols, c.second.rows);
    writer->SetSize(c.second.cols, c.second.rows);
  }
  vt.FillWithPattern();
  if (c.after) c.after(screen);
  show();

  for (const Expect& e : c.cells) {
    const ktest::Cell cell = vt.CellAt(e.col, e.row);
    EXPECT_EQ(cell.text, e.text) << "at " << e.col << "," << e.row << "\n" << vt.Dump();
    if (e.fg != kAny) {
      EXPECT_EQ(cell.fg, e.fg) << "fg at " << e.col << "," << e.row;
    }
    if (e.bg != kAny) {
      EXPECT_EQ(cell.bg, e.bg) << "bg at " << e.col << "," << e.row;
    }
    if (e.text != "E") {
      EXPECT_EQ(cell.blink, e.blink) << "blink at " << e.col << "," << e.row;
    }
  }
  if (c.cursor_col != 0) {
    EXPECT_EQ(vt.CursorCol(), c.cursor_col);
    EXPECT_EQ(vt.CursorRow(), c.cursor_row);
  }
}

INSTANTIATE_TEST_SUITE_P(Writer, TerminalWriterCases, ::testing::ValuesIn(Cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The style (CSI Ps SP q) the last cursor-style sequence in `bytes` sets; "none"
// when there is none.
std::string LastCursorStyle(std::string_view bytes) {
  static const std::regex style("\x1b\\[([0-9]*) q");
  std::string last = "none";
  for (auto it = std::cregex_iterator(bytes.data(), bytes.data() + bytes.size(), style);
       it != std::cregex_iterator(); ++it) {
    last = (*it)[1];
  }
  return last;
}

// The give-back leaves plain attributes, the terminal's own cursor style (not a
// block or underline of ours), a visible cursor, and the cursor at the
// start of the row after the output (its own row while that is empty), or where
// it stands when asked, but never above a screen that stands below it; lending
// it to the shell always moves on a row.
TEST(TerminalWriter, GivesTheTerminalBack) {
  struct GiveBack {
    int col, row;   // the model's cursor
    int drawn_row;  // the lowest row with text
    bool lend, keep_cursor;
    int want_col, want_row;
  };
  for (const GiveBack& g :
       {GiveBack{5, 7, 1, false, false, 1, 8}, GiveBack{1, 7, 1, false, false, 1, 7},
        GiveBack{5, 7, 1, false, true, 5, 7}, GiveBack{1, 7, 1, true, false, 1, 8},
        GiveBack{5, 7, 20, false, false, 1, 21}, GiveBack{5, 7, 20, false, true, 1, 21},
        GiveBack{5, 7, 20, true, false, 1, 21}}) {
    SCOPED_TRACE(::testing::Message() << g.col << "," << g.row << " over row " << g.drawn_row
                                      << (g.lend ? " lent" : "") << (g.keep_cursor ? " kept" : ""));
    TextScreen screen;
    auto writer = std::make_unique<TerminalWriter>(pc::CodePageNumbered(437));
    ktest::VtScreen vt;
    Text(screen, 1, 1, "shown", 0x9E);
    Text(screen, 10, g.drawn_row, "drawn");
    screen.MoveCursor(g.col, g.row);
    writer->SetCursor(false, false);
    writer->Render(screen, screen.TakeDamage());
    vt.Feed(writer->Bytes());
    writer->Clear();
    ASSERT_FALSE(vt.CursorVisible());
    ASSERT_NE(vt.Pen().fg, ktest::kDefaultColour);

    if (g.lend) {
      writer->Lend();
    } else {
      writer->HandBack(g.keep_cursor);
    }
    vt.Feed(writer->Bytes());
    EXPECT_EQ(LastCursorStyle(writer->Bytes()), "0");
    EXPECT_TRUE(vt.CursorVisible());
    EXPECT_EQ(vt.Pen().fg, ktest::kDefaultColour);
    EXPECT_EQ(vt.Pen().bg, ktest::kDefaultColour);
    EXPECT_FALSE(vt.Pen().blink);
    EXPECT_EQ(vt.CursorCol(), g.want_col);
    EXPECT_EQ(vt.CursorRow(), g.want_row);
    EXPECT_EQ(vt.RowText(1, 1, 5), "shown") << "the screen stays";
  }
}

}  // namespace
