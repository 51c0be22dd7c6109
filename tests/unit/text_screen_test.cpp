/*
 * Drives the TextScreen model with bytes, colours, windows and cursor moves, then reads back its
 * cells, attributes and cursor. The BytesIn table covers wrapping, scrolling and control bytes;
 * the single tests after it cover the bell result, rejected windows and cursor moves, clearing and
 * colours. Coordinates start at 1, and those given to MoveCursor count from the window's corner
 * while At and ModelRow take screen positions.
 */
#include "pc/display/text_screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "screen_model.h"

namespace {

using pc::TextScreen;

// Iterating as unsigned char keeps bytes from 80h up from turning negative where char is signed.
// The bell result of PutByte is dropped here.
void Write(TextScreen& s, std::string_view text) {
  for (unsigned char b : text) s.PutByte(b);
}

using ktest::ModelRow;

// Rows of bytes in, screen out: a window, bytes written at cursor positions
// (relative to the window), then screen rows and the cursor.
struct Window {
  // Both corners belong to the window: {2, 2, 5, 4} is four columns by three rows.
  int x1, y1, x2, y2;
};
constexpr Window kWholeScreen{1, 1, 80, 25};

struct Written {
  int x = 0, y = 0;  // MoveCursor first; 0: where the cursor is
  std::string bytes;
};

struct ShownRow {
  // Screen coordinates, unlike the window-relative ones in Written, so a row can also show the
  // cells beside the window.
  int row, from;
  std::string text;
  std::uint8_t attr = 0;  // 0: not checked
};

struct Case {
  const char* name;
  Window window;
  std::vector<Written> written;
  std::vector<ShownRow> rows;
  int x, y;                            // the cursor after, relative to the window
  std::string outside = "";            // written at the screen's home before the window is set
  int foreground = 7, background = 0;  // while the bytes are written
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case; a
// failure then prints the name instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class BytesIn : public ::testing::TestWithParam<Case> {};

// In the scrolling row, window {3, 2, 6, 3} holds two rows of four. The eighth byte of 111122223
// fills the last cell and scrolls the 1s out, the 2s move up to screen row 2, and the 3 lands at
// the start of row 3, leaving the cursor at 2,2.
TEST_P(BytesIn, ShowAndMoveTheCursor) {
  const Case& c = GetParam();
  TextScreen s;
  Write(s, c.outside);
  // Setting a window must also home the cursor: the rows that give no position expect their first
  // byte in the window's top left cell, even after outside text has moved the cursor.
  s.SetWindow(c.window.x1, c.window.y1, c.window.x2, c.window.y2);
  s.SetForeground(c.foreground);
  s.SetBackground(c.background);
  for (const Written& w : c.written) {
    if (w.x != 0) s.MoveCursor(w.x, w.y);
    Write(s, w.bytes);
  }
  for (const ShownRow& r : c.rows) {
    // The end column is inclusive, hence the -1: four characters from column 2 end at column 5.
    EXPECT_EQ(ModelRow(s, r.row, r.from, r.from + static_cast<int>(r.text.size()) - 1), r.text)
        << "row " << r.row << " from column " << r.from;
    for (int column = r.from; r.attr != 0 && column < r.from + int(r.text.size()); ++column) {
      EXPECT_EQ(s.At(column, r.row).attr, r.attr) << "column " << column << ", row " << r.row;
    }
  }
  EXPECT_EQ(s.CursorX(), c.x);
  EXPECT_EQ(s.CursorY(), c.y);
  // Window column 1 is screen column x1, so column 4 of a window that starts at 11 is screen
  // column 14.
  EXPECT_EQ(s.CursorColumn(), c.window.x1 + c.x - 1) << "on the screen";
  EXPECT_EQ(s.CursorRow(), c.window.y1 + c.y - 1) << "on the screen";
}

// Ten columns by three rows, so the ten-character texts below check a full window row, blanks
// included.
constexpr Window kSmall{11, 6, 20, 8};

// clang-format off
INSTANTIATE_TEST_SUITE_P(TextScreen, BytesIn, ::testing::Values(
    // The last column's byte takes the cursor to the next row at once.
    Case{"wraps at the window edge at once", {2, 2, 5, 4}, {{0, 0, "abcd"}},
              {{2, 2, "abcd"}, {2, 6, " "}}, 1, 2},
    Case{"the next byte starts the next row inside the window", {2, 2, 5, 4},
              {{0, 0, "abcde"}}, {{2, 1, " abcd "}, {3, 1, " e    "}}, 2, 2},
    Case{"scrolls only the window, a new row in the current attribute", {3, 2, 6, 3},
              {{0, 0, "111122223"}},
              {{1, 1, "outside"}, {2, 1, "  2222 "}, {2, 1, "  ", 0x07}, {3, 3, "3   ", 0x1E}},
              2, 2, "outside", 14, 1},
    Case{"the last cell of the screen scrolls the whole screen", kWholeScreen,
              {{80, 1, "T"}, {80, 25, "Z"}}, {{1, 80, " "}, {24, 80, "Z"}, {25, 80, " "}}, 1, 25},
    Case{"column 80 above the bottom never scrolls", kWholeScreen, {{80, 1, "A"}},
              {{1, 80, "A"}}, 1, 2},
    Case{"cr",                        kSmall, {{0, 0, "xab\r"}},   {{6, 11, "xab       "}}, 1, 1},
    Case{"lf keeps the column",       kSmall, {{0, 0, "xab\n"}},   {{6, 11, "xab       "}}, 4, 2},
    Case{"crlf",                      kSmall, {{0, 0, "xab\r\n"}}, {{6, 11, "xab       "}}, 1, 2},
    Case{"bs",                        kSmall, {{0, 0, "xab\b"}},   {{6, 11, "xab       "}}, 3, 1},
    Case{"bs overwrites",             kSmall, {{0, 0, "xab\bc"}},  {{6, 11, "xac       "}}, 4, 1},
    Case{"bs stops at the left edge", kSmall, {{0, 0, "x\b\b\b"}}, {{6, 11, "x         "}}, 1, 1},
    Case{"bel shows nothing",         kSmall, {{0, 0, "x\a"}},     {{6, 11, "x         "}}, 2, 1},
    Case{"other control bytes show",  kSmall, {{0, 0, "x\x01\x1b"}},
              {{6, 11, "x\x01\x1b       "}}, 4, 1},
    Case{"lf at the bottom scrolls",  kSmall, {{0, 0, "x\n\n\n"}},
              {{6, 11, "          "}, {7, 11, "          "}, {8, 11, "          "}}, 2, 3}),
    // clang-format on
    [](const auto& param_info) { return ktest::CaseName(param_info.param.name); });

TEST(TextScreen, BellIsReported) {
  TextScreen s;
  EXPECT_TRUE(s.PutByte(7));
  EXPECT_FALSE(s.PutByte('a'));
}

// The rejected windows have a coordinate below 1, corners in the wrong order, or an edge beyond 80
// by 25.
TEST(TextScreen, InvalidWindowsAreIgnored) {
  struct {
    int x1, y1, x2, y2;
  } invalid[] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {5, 1, 4, 25}, {1, 5, 80, 4},
                 {1, 1, 81, 25}, {1, 1, 80, 26}, {1, 1, 0, 25}};
  for (auto w : invalid) {
    TextScreen s;
    s.SetWindow(2, 2, 79, 23);
    s.MoveCursor(3, 3);
    s.SetWindow(w.x1, w.y1, w.x2, w.y2);
    // Column 3 of the old window is screen column 4, so the cursor was not homed. The clear that
    // follows homes it to 2,2, which shows that the old window's corner was kept too.
    EXPECT_EQ(s.CursorColumn(), 4) << w.x1 << "," << w.y1 << "," << w.x2 << "," << w.y2;
    s.ClearWindow();
    EXPECT_EQ(s.CursorColumn(), 2);  // still the old window
    EXPECT_EQ(s.CursorRow(), 2);
  }
}

TEST(TextScreen, MoveCursorIsRelativeAndIgnoredOutsideTheWindow) {
  TextScreen s;
  s.SetWindow(2, 2, 79, 23);
  s.MoveCursor(26, 12);
  EXPECT_EQ(s.CursorColumn(), 27);
  EXPECT_EQ(s.CursorRow(), 13);
  // The window is 78 columns by 22 rows, so 79 and 23 are one past its edges although both would
  // fit on the screen.
  s.MoveCursor(79, 1);
  s.MoveCursor(1, 23);
  s.MoveCursor(0, 1);
  EXPECT_EQ(s.CursorColumn(), 27);
  EXPECT_EQ(s.CursorRow(), 13);
}

TEST(TextScreen, ClearWindowBlanksInTheCurrentAttributeAndHomes) {
  TextScreen s;
  Write(s, "keep");
  s.SetWindow(2, 2, 79, 23);
  s.SetForeground(10);
  s.SetBackground(0);
  Write(s, "gone");
  s.SetBackground(1);
  s.ClearWindow();
  // 1Ah is background 1 in the high nibble and foreground 10 in the low one, the colours at the
  // time of the clear, not the 0Ah that "gone" was written in.
  EXPECT_EQ(s.At(2, 2), (pc::Cell{' ', 0x1A}));
  EXPECT_EQ(s.At(79, 23), (pc::Cell{' ', 0x1A}));
  EXPECT_EQ(s.At(1, 2), (pc::Cell{' ', 0x07}));
  EXPECT_EQ(ModelRow(s, 1, 1, 4), "keep");
  EXPECT_EQ(s.CursorX(), 1);
  EXPECT_EQ(s.CursorY(), 1);
}

TEST(TextScreen, ColoursFollowThePcRules) {
  // The attribute is the low four foreground bits, the low three background bits shifted up by
  // four, and 80h for a foreground above 15. So 31 on 9 gives 0Fh + 10h + 80h = 9Fh.
  struct {
    int fg, bg;
    std::uint8_t attr;
  } cases[] = {{7, 0, 0x07},  {14, 1, 0x1E},     {10, 0, 0x0A},
               {15, 7, 0x7F}, {16 + 4, 0, 0x84},  // above 15: blink with the low four bits
               {31, 9, 0x9F},                     // background keeps its low three bits
               {14, 8, 0x0E}};
  for (auto c : cases) {
    TextScreen s;
    s.SetForeground(c.fg);
    s.SetBackground(c.bg);
    EXPECT_EQ(s.Attribute(), c.attr) << c.fg << " on " << c.bg;
  }
  TextScreen s;
  s.SetForeground(20);
  s.SetForeground(3);
  EXPECT_EQ(s.Attribute(), 0x03);  // a later colour up to 15 clears the blink bit
}

}  // namespace
