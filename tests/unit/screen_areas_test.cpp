// The loading screen cell by cell, and the two area clears.
#include "screen/screen_areas.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "headless_console.h"
#include "pc/console.h"
#include "screen/console_ops.h"
#include "screen_model.h"
#include "shared/banners.h"
#include "shared/names.h"

namespace {

using ktest::StartHeadlessConsole;

constexpr std::uint8_t kFrameColours = 0x0E;   // yellow on black
constexpr std::uint8_t kStatusColours = 0x1E;  // yellow on blue

// 35 characters that show where each one lands.
const std::string kTitle = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789";
// " Betöltés : "
const std::string kStatusPrefix = " Bet\x94lt\x82s : ";
const std::string kHint = "break : any key";

struct ScreenRow {
  std::string text;  // 80 bytes
  std::uint8_t attr;
};
using ExpectedScreen = std::array<ScreenRow, 25>;

ScreenRow TopBorder() {
  return {"\xC9" + std::string(41, '\xCD') + " " + kTitle + " \xBB", kFrameColours};
}
ScreenRow SideRow() {
  return {"\xBA" + std::string(78, ' ') + "\xBA", kFrameColours};
}
ScreenRow BottomBorder() {
  return {"\xC8" + std::string(78, '\xCD') + "\xBC", kFrameColours};
}

ScreenRow StatusRow(const std::string& path) {
  std::string row(80, ' ');
  auto put = [&row](int column, const std::string& s) { row.replace(column - 1, s.size(), s); };
  put(1, kStatusPrefix);
  put(62, kHint);
  put(13, path);
  return {row, kStatusColours};
}

std::string PathOf(std::size_t length) {
  std::string path = "c:\\arch\\";
  while (path.size() < length) path.push_back(static_cast<char>('a' + path.size() % 26));
  path.resize(length);
  return path;
}

// inner_attr, when given, is what the inner area's cells must hold instead.
void ExpectScreen(const ExpectedScreen& expected, int inner_attr = -1) {
  int wrong = 0;
  for (int row = 1; row <= 25; ++row) {
    ASSERT_EQ(expected[row - 1].text.size(), 80u) << "row " << row;
    for (int column = 1; column <= 80; ++column) {
      const pc::Cell& cell = pc::Screen().At(column, row);
      const auto ch = static_cast<std::uint8_t>(expected[row - 1].text[column - 1]);
      const bool inner = row >= 2 && row <= 23 && column >= 2 && column <= 79;
      const int attr = inner && inner_attr >= 0 ? inner_attr : expected[row - 1].attr;
      if (cell.ch != ch || cell.attr != attr) {
        ADD_FAILURE() << "column " << column << ", row " << row << ": got byte " << int(cell.ch)
                      << " attr " << int(cell.attr) << ", want byte " << int(ch) << " attr "
                      << attr;
        if (++wrong == 10) return;
      }
    }
  }
}

class ScreenAreasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartHeadlessConsole();
    ClearFullScreen();
    TitleText = kTitle;
  }
};

class LoadingScreenTest : public ScreenAreasTest,
                          public ::testing::WithParamInterface<std::size_t> {};

// Up to 67 bytes the text stays on row 25; from 50 bytes on the second writing of
// the path covers the start of the hint, and at 64 the whole hint.
TEST_P(LoadingScreenTest, FrameTitleAndStatusRowWithoutScrolling) {
  const std::size_t n = GetParam();
  ArchivePath = PathOf(n);
  ShowLoadingScreen();

  ExpectedScreen expected;
  expected[0] = TopBorder();
  for (int row = 2; row <= 23; ++row) expected[row - 1] = SideRow();
  expected[23] = BottomBorder();
  expected[24] = StatusRow(ArchivePath);
  ExpectScreen(expected);

  EXPECT_EQ(pc::Screen().CursorRow(), 25);
  EXPECT_EQ(pc::Screen().CursorColumn(), 13 + static_cast<int>(n));
  EXPECT_EQ(pc::Screen().Attribute(), kStatusColours);
}

INSTANTIATE_TEST_SUITE_P(PathLengths, LoadingScreenTest,
                         ::testing::Values(std::size_t{0}, std::size_t{49}, std::size_t{50},
                                           std::size_t{64}, std::size_t{67}));

TEST_F(ScreenAreasTest, HintIsCoveredOnlyUpToThePathsLastByte) {
  ArchivePath = PathOf(55);  // ends in column 67
  ShowLoadingScreen();
  EXPECT_EQ(ktest::ModelRow(pc::Screen(), 25, 62, 76), ArchivePath.substr(49) + kHint.substr(6));
}

// A character in column 80 of row 25 scrolls the whole screen at once: the frame
// moves up, once for the first writing and once for the second.
TEST_F(ScreenAreasTest, PathOf68BytesScrollsTheWholeScreenTwice) {
  ArchivePath = PathOf(68);
  ShowLoadingScreen();

  ExpectedScreen expected;
  for (int row = 1; row <= 21; ++row) expected[row - 1] = SideRow();
  expected[21] = BottomBorder();
  expected[22] = {kStatusPrefix + ArchivePath, kStatusColours};
  expected[23] = {std::string(12, ' ') + ArchivePath, kStatusColours};
  expected[24] = {std::string(80, ' '), kStatusColours};
  ExpectScreen(expected);

  EXPECT_EQ(pc::Screen().CursorRow(), 25);
  EXPECT_EQ(pc::Screen().CursorColumn(), 1);
}

struct ClearCase {
  const char* name;
  int foreground, background;
  std::uint8_t attr;
};

class ClearInnerAreaTest : public ScreenAreasTest,
                           public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearInnerAreaTest, BlanksOnlyTheInnerAreaInTheColoursInForce) {
  const ClearCase& c = GetParam();
  ArchivePath = PathOf(20);
  ShowLoadingScreen();
  if (c.foreground >= 0) {
    SetForeground(c.foreground);
    SetBackground(c.background);
  }
  // Marks inside the area that the clear has to remove.
  SetWindow(2, 2, 79, 23);
  PutText("echoed text");
  MoveCursor(78, 22);
  PutChar('#');

  ClearInnerArea();

  ExpectedScreen expected;
  expected[0] = TopBorder();
  for (int row = 2; row <= 23; ++row) expected[row - 1] = SideRow();
  expected[23] = BottomBorder();
  expected[24] = StatusRow(ArchivePath);
  // Frame and status row untouched, the area blank in the colours in force.
  ExpectScreen(expected, c.attr);

  // The area is the active window, cursor at its top-left.
  EXPECT_EQ(pc::Screen().CursorColumn(), 2);
  EXPECT_EQ(pc::Screen().CursorRow(), 2);
  MoveCursor(78, 22);
  EXPECT_EQ(pc::Screen().CursorColumn(), 79);
  EXPECT_EQ(pc::Screen().CursorRow(), 23);
}

INSTANTIATE_TEST_SUITE_P(Colours, ClearInnerAreaTest,
                         ::testing::Values(ClearCase{"LightGreenOnBlack", 10, 0, 0x0A},
                                           // Straight after the loading screen: yellow on blue.
                                           ClearCase{"AsTheLoadingScreenLeavesThem", -1, -1,
                                                     kStatusColours}),
                         [](const ::testing::TestParamInfo<ClearCase>& p) { return p.param.name; });

TEST_F(ScreenAreasTest, ClearFullScreenBlanksEverythingInLightGreyOnBlack) {
  ArchivePath = PathOf(20);
  ShowLoadingScreen();
  SetWindow(2, 2, 79, 23);
  SetForeground(10);

  ClearFullScreen();

  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column)
      ASSERT_EQ(pc::Screen().At(column, row), (pc::Cell{' ', 0x07})) << column << "," << row;
  EXPECT_EQ(pc::Screen().Attribute(), 0x07);
  EXPECT_EQ(pc::Screen().CursorColumn(), 1);
  EXPECT_EQ(pc::Screen().CursorRow(), 1);
  MoveCursor(80, 25);  // the whole screen is the window again
  EXPECT_EQ(pc::Screen().CursorColumn(), 80);
  EXPECT_EQ(pc::Screen().CursorRow(), 25);
}

}  // namespace
