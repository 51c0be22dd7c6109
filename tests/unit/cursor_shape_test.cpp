// Hiding the cursor at start-up and giving its shape back at the end.
#include "screen/cursor_shape.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "headless_console.h"
#include "pc/console.h"
#include "pc/display/video_bios.h"

namespace {

using ktest::StartHeadlessConsole;

struct ShapeCase {
  const char* name;
  std::uint16_t shape_at_start;
  std::uint16_t saved_before;  // what the program-wide value held already
  std::uint16_t saved_after;
  std::uint16_t restored;
};

class CursorShapeTest : public ::testing::TestWithParam<ShapeCase> {
 protected:
  void SetUp() override { StartHeadlessConsole(); }
  void TearDown() override { pc::BiosSetCursorShape(0x0607); }
};

TEST_P(CursorShapeTest, HideSavesUnlessAlreadyHiddenAndRestoreSetsTheSavedShape) {
  const ShapeCase& c = GetParam();
  pc::BiosSetCursorShape(c.shape_at_start);
  SavedCursorShape = c.saved_before;

  HideCursor();
  EXPECT_EQ(pc::BiosGetCursorShape(), kHiddenCursorShape);
  EXPECT_EQ(SavedCursorShape, c.saved_after);

  RestoreCursor();
  EXPECT_EQ(pc::BiosGetCursorShape(), c.restored);
  // The viewer, the transfer and the driver each restore in turn.
  RestoreCursor();
  EXPECT_EQ(pc::BiosGetCursorShape(), c.restored);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CursorShapeTest,
    ::testing::Values(
        ShapeCase{"Underline", 0x0607, 0, 0x0607, 0x0607},
        ShapeCase{"Block", 0x000D, 0, 0x000D, 0x000D},
        // Already hidden: nothing saved, so the end shows a one-line cursor 0000h.
        ShapeCase{"AlreadyHidden", 0x2000, 0, 0, 0x0000},
        ShapeCase{"AlreadyHiddenKeepsEarlierSave", 0x2000, 0x0B0C, 0x0B0C, 0x0B0C},
        // Invisible too, but not the hidden shape itself: saved and given back as it was.
        ShapeCase{"OtherInvisibleShape", 0x2607, 0, 0x2607, 0x2607}),
    [](const ::testing::TestParamInfo<ShapeCase>& p) { return p.param.name; });

}  // namespace
