// The banners decode to the wording kept in tools/banner_texts.txt, and are
// written to the console as the start-up and the orderly ends need them.
#include "shared/banners.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "banner_texts.h"
#include "driver/title_text.h"
#include "headless_console.h"
#include "pc/console.h"
#include "pc/keyboard/keyboard.h"
#include "screen/closing_text.h"
#include "screen/console_ops.h"
#include "screen_model.h"

namespace {

using ktest::StartHeadlessConsole;

// Takes a start and a length, while ModelRow wants the row first and an inclusive end column: 35
// characters from column 1 are columns 1 to 35.
std::string ScreenText(int column, int row, int length) {
  return ktest::ModelRow(pc::Screen(), row, column, column + length - 1);
}

bool RowBlank(int row, int from, int to) {
  return ScreenText(from, row, to - from + 1) ==
         std::string(static_cast<std::size_t>(to - from + 1), ' ');
}

// Each test starts with an empty keyboard buffer and a cleared 80 by 25 window in colours 7 on 0,
// so nothing left by an earlier test can satisfy a check.
class BannersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartHeadlessConsole();
    pc::KeyboardClear();
    SetWindow(1, 1, 80, 25);
    SetBackground(0);
    SetForeground(7);
    ClearWindow();
  }
  const ktest::Banners plain_ = ktest::BannerBytes();
};

TEST_F(BannersTest, TitleDecodesToTheChosenWordingEveryTime) {
  ASSERT_EQ(plain_.title.size(), 35u);
  // The second pass shows that preparing an already prepared title does not spoil it.
  for (int pass = 0; pass < 2; ++pass) {
    PrepareTitleText();
    EXPECT_EQ(TitleText, plain_.title) << "pass " << pass;
  }
}

TEST_F(BannersTest, PrepareTitleTextWritesOneLineBreakAndNothingElse) {
  // A screen full of marks shows any cell the call would write.
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column)
      pc::Screen().Put(column, row, pc::Cell{static_cast<std::uint8_t>('A' + row), 0x07});
  // Starting at column 7 shows that the line break returns to column 1 as well as going down a
  // row.
  MoveCursor(7, 1);
  // This is a copy, since auto drops a reference. The marks differ from row to row, 'B' in row 1
  // to 'Z' in row 25, so a scroll would show too.
  auto before = pc::Screen();

  PrepareTitleText();

  EXPECT_EQ(pc::Screen().CursorColumn(), 1);
  EXPECT_EQ(pc::Screen().CursorRow(), 2);
  EXPECT_TRUE(ktest::SameCells(pc::Screen(), before));
}

// The corners are 1-based and inclusive, so the width is x2 - x1 + 1.
struct WindowCase {
  const char* name;
  int x1, y1, x2, y2;
};

class ClosingTextTest : public BannersTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(ClosingTextTest, WrapsAtTheWindowEdgeAfterTwoLineBreaksAndEndsWithoutOne) {
  const WindowCase& w = GetParam();
  const std::string& closing = plain_.closing_text;
  ASSERT_EQ(closing.size(), 112u);
  // Full screen: width 80, text from row 3, 32 characters left for row 4, cursor at column 33.
  // Inner area: width 78, text from row 4, 34 left for row 5, cursor at column 36.
  const int width = w.x2 - w.x1 + 1;
  const int first = w.y1 + 2;  // two line breaks come first
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    SetWindow(w.x1, w.y1, w.x2, w.y2);
    ClearWindow();
    ShowClosingText();

    EXPECT_TRUE(RowBlank(w.y1, w.x1, w.x2));
    EXPECT_TRUE(RowBlank(w.y1 + 1, w.x1, w.x2));
    EXPECT_EQ(ScreenText(w.x1, first, width), closing.substr(0, width));
    const int rest = static_cast<int>(closing.size()) - width;
    EXPECT_EQ(ScreenText(w.x1, first + 1, rest), closing.substr(width));
    EXPECT_TRUE(RowBlank(first + 1, w.x1 + rest, w.x2));
    // A blank row here, with the cursor still on the row above, shows that no line break follows
    // the text.
    EXPECT_TRUE(RowBlank(first + 2, w.x1, w.x2));
    // The cursor stays right behind the last character.
    EXPECT_EQ(pc::Screen().CursorColumn(), w.x1 + rest);
    EXPECT_EQ(pc::Screen().CursorRow(), first + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, ClosingTextTest,
                         ::testing::Values(WindowCase{"FullScreen", 1, 1, 80, 25},
                                           WindowCase{"InnerArea", 2, 2, 79, 23}),
                         [](const ::testing::TestParamInfo<WindowCase>& p) {
                           // GoogleTest puts this into the test's name, so case names must be
                           // unique and free of blanks and punctuation.
                           return p.param.name;
                         });

TEST_F(BannersTest, KeysTypedBeforeTheClosingTextAreDiscarded) {
  pc::KeyboardInject({'x', 0x2D});
  pc::KeyboardInject({0, 0x3B});  // F1: a two-part keystroke
  ShowClosingText();
  EXPECT_FALSE(KeyWaiting());
  // LastKey holding the second half of F1 shows that the waiting keys were read through to the
  // last one.
  EXPECT_EQ(LastKey, 0x3B);
}

}  // namespace
