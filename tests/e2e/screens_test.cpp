// Two screens of a run as a terminal shows them, cell by cell: the failure
// screen when the archive has no info file, and the loading screen scrolled
// by a path that reaches the last column of the status row.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace ktest {
namespace {

using std::chrono::milliseconds;

// After the completion, the failure screen in the inner area: the message on
// its eighth row from column 17, the request for Space two rows below, all in
// light green on black. Only Space ends its wait; the closing text follows in
// the inner area, then on the cleared screen, and the upload counts as done.
TEST(InfoFailureScreen, MissingInfoFileShowsTheFailureScreenUntilSpace) {
  TempDir dir;
  dir.WriteFile("x.640", "ok\x04");
  dir.MakeDir("pelm/info");
  DeviceProcess device(KAVENDO_DEVICE_BINARY);
  PtyProcess run(UploadRun(dir, "x.640", device.LinePath()));
  const VtScreen& s = run.Screen();
  ASSERT_TRUE(run.WaitFor(ShowsCompletion)) << s.Dump();
  run.Send(" ");

  const std::string space_please = "Kérek egy space-t !";
  ASSERT_TRUE(run.WaitForText(31, 11, space_please)) << s.Dump();
  Watch(run, milliseconds(100));
  std::vector<std::string> rows(7);
  rows.push_back(std::string(15, ' ') + "\"x.inf\" nevü info-file megsérült,vagy nem létezik.");
  rows.push_back("");
  rows.push_back(std::string(29, ' ') + space_please);
  EXPECT_TRUE(InnerAreaIs(s, rows));
  EXPECT_TRUE(FrameAndStatusRowStand(s, BannerWording().title, "x.640"));
  EXPECT_TRUE(CellsHaveColours(s, 2, 2, 79, 23, kLightGreen, kBlack));

  run.Send("\x1b");
  run.Send("a");
  Watch(run, milliseconds(300));
  EXPECT_TRUE(InnerAreaIs(s, rows)) << "a key other than Space ended the wait";
  run.Send(" ");
  EXPECT_TRUE(run.WaitFor(ShowsClosingTextInInnerArea)) << s.Dump();
  const auto first_shown = std::chrono::steady_clock::now();
  EXPECT_TRUE(run.WaitFor(ShowsRestoredCursor)) << "the cursor during the closing pause";
  EXPECT_TRUE(FrameAndStatusRowStand(s, BannerWording().title, "x.640"));
  EXPECT_TRUE(run.WaitFor(ShowsClosingTextOnFullScreen)) << s.Dump();
  EXPECT_GE(std::chrono::steady_clock::now() - first_shown, kClosingPauseAtLeast);
  const std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Code(0));
}

const std::string kSideRow = "║" + std::string(78, ' ') + "║";

std::string BottomBorder() {
  std::string border = "╚";
  for (int i = 0; i < 78; ++i) border += "═";
  return border + "╝";
}

// The status text reaches column 80 of row 25, so the loading screen scrolls
// up twice (how it scrolls is in screen_areas_test.cpp); the open failure then
// stands at the rows it always takes, over the moved frame.
TEST(LoadingScreen, OpenFailureAfterAPathOf68BytesScrolledTheScreen) {
  TempDir dir;
  PtyPair line;
  const std::string path = std::string(64, 'a') + ".640";  // no such file
  PtyProcess run(UploadRun(dir, path, line.SlavePath()));
  const VtScreen& s = run.Screen();
  ASSERT_TRUE(run.WaitForText(31, 13, kOpenFailureText)) << s.Dump();
  Watch(run, milliseconds(100));

  std::vector<std::string> rows(21, kSideRow);
  rows.push_back(BottomBorder());
  rows.push_back(" Betöltés : " + path);
  rows.push_back(std::string(12, ' ') + path);
  rows[12] = "║" + Padded(std::string(29, ' ') + kOpenFailureText, 78) + "║";
  rows[13] = "║" + Padded(path, 78) + "║";
  EXPECT_TRUE(RowsAre(s, rows));
  EXPECT_TRUE(CellsHaveColours(s, 1, 22, 80, 22, kYellow, kBlack));
  EXPECT_TRUE(CellsHaveColours(s, 1, 23, 80, 25, kYellow, kBlue));
  run.Kill(SIGTERM);
  EXPECT_TRUE(run.WaitExit().has_value());
}

}  // namespace
}  // namespace ktest
