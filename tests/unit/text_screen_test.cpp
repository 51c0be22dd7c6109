#include "pc/display/text_screen.h"

#include <gtest/gtest.h>

#include <string>

#include "screen_model.h"

namespace {

using pc::TextScreen;

void Write(TextScreen& s, std::string_view text) {
  for (unsigned char b : text) s.PutByte(b);
}

using ktest::ModelRow;

TEST(TextScreen, WrapsAtTheWindowEdgeAtOnce) {
  TextScreen s;
  s.SetWindow(2, 2, 5, 4);
  Write(s, "abcd");
  // The fourth byte fills the last column; the cursor is already on the next row.
  EXPECT_EQ(ModelRow(s, 2, 2, 5), "abcd");
  EXPECT_EQ(s.CursorX(), 1);
  EXPECT_EQ(s.CursorY(), 2);
  Write(s, "e");
  EXPECT_EQ(s.At(2, 3).ch, 'e');
  EXPECT_EQ(s.At(6, 2).ch, ' ');  // nothing outside the window
}

TEST(TextScreen, ScrollsOnlyTheWindowWithANewRowInTheCurrentAttribute) {
  TextScreen s;
  Write(s, "outside");
  s.SetWindow(3, 2, 6, 3);
  s.SetBackground(1);
  s.SetForeground(14);
  Write(s,
        "1111"
        "2222"
        "3");
  EXPECT_EQ(ModelRow(s, 1, 1, 7), "outside");
  EXPECT_EQ(ModelRow(s, 2, 3, 6), "2222");
  EXPECT_EQ(ModelRow(s, 3, 3, 6), "3   ");
  EXPECT_EQ(s.At(4, 3).attr, 0x1E);  // the blank new row
  EXPECT_EQ(s.At(2, 2).ch, ' ');     // left of the window untouched
}

TEST(TextScreen, LastCellOfTheScreenScrollsTheWholeScreen) {
  TextScreen s;
  s.MoveCursor(80, 1);
  Write(s, "T");
  s.MoveCursor(80, 25);
  Write(s, "Z");
  EXPECT_EQ(s.At(80, 24).ch, 'Z');
  EXPECT_EQ(s.At(80, 25).ch, ' ');
  EXPECT_EQ(s.At(80, 1).ch, ' ');  // row 1 scrolled away
  EXPECT_EQ(s.CursorRow(), 25);
  EXPECT_EQ(s.CursorColumn(), 1);
}

TEST(TextScreen, ColumnEightyAboveTheBottomNeverScrolls) {
  TextScreen s;
  s.MoveCursor(80, 1);
  Write(s, "A");
  EXPECT_EQ(s.At(80, 1).ch, 'A');
  EXPECT_EQ(s.CursorRow(), 2);
  EXPECT_EQ(s.CursorColumn(), 1);
}

struct ControlCase {
  const char* name;
  std::string text;
  int x, y;  // cursor after, relative to a window at (11,6)-(20,8)
  std::string row1;
};

class Controls : public ::testing::TestWithParam<ControlCase> {};

TEST_P(Controls, MoveTheCursorWithoutShowing) {
  const ControlCase& c = GetParam();
  TextScreen s;
  s.SetWindow(11, 6, 20, 8);
  EXPECT_EQ(s.PutByte('x'), false);
  Write(s, c.text);
  EXPECT_EQ(s.CursorX(), c.x) << c.name;
  EXPECT_EQ(s.CursorY(), c.y) << c.name;
  EXPECT_EQ(ModelRow(s, 6, 11, 20), c.row1) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    TextScreen, Controls,
    ::testing::Values(ControlCase{"cr", "ab\r", 1, 1, "xab       "},
                      ControlCase{"lf keeps the column", "ab\n", 4, 2, "xab       "},
                      ControlCase{"crlf", "ab\r\n", 1, 2, "xab       "},
                      ControlCase{"bs", "ab\b", 3, 1, "xab       "},
                      ControlCase{"bs overwrites", "ab\bc", 4, 1, "xac       "},
                      ControlCase{"bs stops at the left edge", "\b\b\b", 1, 1, "x         "},
                      ControlCase{"bel", "\a", 2, 1, "x         "},
                      ControlCase{"lf at the bottom scrolls", "\n\n\n", 2, 3, "          "},
                      ControlCase{"other control bytes show", "\x01\x1b", 4, 1,
                                  "x\x01\x1b       "}),
    [](const auto& param_info) {
      std::string n = param_info.param.name;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

TEST(TextScreen, BellIsReported) {
  TextScreen s;
  EXPECT_TRUE(s.PutByte(7));
  EXPECT_FALSE(s.PutByte('a'));
}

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
  EXPECT_EQ(s.At(2, 2), (pc::Cell{' ', 0x1A}));
  EXPECT_EQ(s.At(79, 23), (pc::Cell{' ', 0x1A}));
  EXPECT_EQ(s.At(1, 2), (pc::Cell{' ', 0x07}));
  EXPECT_EQ(ModelRow(s, 1, 1, 4), "keep");
  EXPECT_EQ(s.CursorX(), 1);
  EXPECT_EQ(s.CursorY(), 1);
}

TEST(TextScreen, ColoursFollowThePcRules) {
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
