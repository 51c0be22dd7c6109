// The loading screen, the completion message and the info file of a whole run,
// as a terminal shows them, with this test playing the device on the line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace ktest {
namespace {

using std::chrono::milliseconds;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kSideRow = "║" + std::string(78, ' ') + "║";
const std::string kBottomBorder = "╚" + Repeat("═", 78) + "╝";

std::string TopBorder(const std::string& title) {
  return "╔" + Repeat("═", 41) + " " + title + " ╗";
}

// The device's side of a completed upload: DC2 after the opening DLE, each archive
// byte echoed up to EOT, ESC after the closing DLE.
class EchoDevice {
 public:
  explicit EchoDevice(PtyPair& line) : line_(line), thread_([this] { Run(); }) {}
  ~EchoDevice() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    enum { kAwaitDle, kAwaitDc2Echo, kEchoing, kAwaitClosingDle, kAwaitEscEcho, kDone };
    int state = kAwaitDle;
    while (!stop_ && state != kDone) {
      for (char c : line_.Read(milliseconds(50))) {
        if (state == kAwaitDle && c == '\x10') {
          line_.Write("\x12");
          state = kAwaitDc2Echo;
        } else if (state == kAwaitDc2Echo && c == '\x12') {
          state = kEchoing;
        } else if (state == kEchoing) {
          line_.Write(std::string(1, c));
          if (c == '\x04') state = kAwaitClosingDle;
        } else if (state == kAwaitClosingDle && c == '\x10') {
          line_.Write("\x1b");
          state = kAwaitEscEcho;
        } else if (state == kAwaitEscEcho && c == '\x1b') {
          state = kDone;
        }
      }
    }
  }

  PtyPair& line_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The frame's cells in yellow on black, the status row in yellow on blue.
void ExpectFrameColours(const VtScreen& s) {
  EXPECT_TRUE(CellsHaveColours(s, 1, 1, 80, 1, kYellow, kBlack));
  EXPECT_TRUE(CellsHaveColours(s, 1, 2, 1, 23, kYellow, kBlack));
  EXPECT_TRUE(CellsHaveColours(s, 80, 2, 80, 23, kYellow, kBlack));
  EXPECT_TRUE(CellsHaveColours(s, 1, 24, 80, 24, kYellow, kBlack));
  EXPECT_TRUE(CellsHaveColours(s, 1, 25, 80, 25, kYellow, kBlue));
}

class ScreensTest : public ::testing::Test {
 protected:
  const Banners banners_ = BannerWording();
  TempDir dir_;
  PtyPair line_;
};

TEST_F(ScreensTest, CompletedUploadShowsTheLoadingScreenThenTheInfoFile) {
  dir_.WriteFile("x.640", "hello\r\n\x04");
  dir_.WriteFile("pelm/info/x.inf", NumberedLines("line", 1, 30));
  PtyProcess run(UploadRun(dir_, "x.640", line_.SlavePath()));
  EchoDevice device(line_);
  const VtScreen& s = run.Screen();

  // The completion message stands inside the loading screen's frame.
  ASSERT_TRUE(run.WaitFor(ShowsCompletion)) << s.Dump();
  std::vector<std::string> rows(25, kSideRow);
  rows[0] = TopBorder(banners_.title);
  rows[12] = "║" + Padded(std::string(25, ' ') + kCompletionText, 78) + "║";
  rows[23] = kBottomBorder;
  rows[24] = Padded(" Betöltés : x.640", 61) + "break : any key";
  EXPECT_TRUE(RowsAre(s, rows));
  ExpectFrameColours(s);
  EXPECT_TRUE(CellsHaveColours(s, 27, 13, 51, 13, kLightGreen, kBlack));
  EXPECT_FALSE(s.CursorVisible());

  // Lines 3 to 23 of the info file fill the area's first 21 rows; its last row is blank.
  run.Send("x ");
  ASSERT_TRUE(run.WaitForText(2, 2, "line03")) << s.Dump();
  run.Pump(milliseconds(200));
  for (int i = 3; i <= 23; ++i) {
    rows[i - 2] =
        "║" + Padded("line" + std::string(i < 10 ? "0" : "") + std::to_string(i), 78) + "║";
  }
  EXPECT_TRUE(RowsAre(s, rows));
  ExpectFrameColours(s);
  EXPECT_TRUE(CellsHaveColours(s, 2, 2, 79, 23, kLightGreen, kBlack));
  EXPECT_FALSE(s.CursorVisible());

  // Space does not end the wait; ESC does, and the run ends normally.
  run.Send(" ");
  run.Pump(milliseconds(300));
  EXPECT_TRUE(RowsAre(s, rows)) << "the info screen did not wait for ESC";
  run.Send("\x1b");
  EXPECT_TRUE(run.WaitFor([](const VtScreen& v) { return ShowsClosingText(v, kFullScreen); }))
      << s.Dump();
  std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Code(0));
  EXPECT_TRUE(s.CursorVisible()) << "the terminal's cursor is given back at the end";
}

TEST_F(ScreensTest, MissingInfoFileShowsTheFailureScreenUntilSpace) {
  dir_.WriteFile("x.640", "ok\x04");
  dir_.MakeDir("pelm/info");
  PtyProcess run(UploadRun(dir_, "x.640", line_.SlavePath()));
  EchoDevice device(line_);
  const VtScreen& s = run.Screen();
  ASSERT_TRUE(run.WaitFor(ShowsCompletion)) << s.Dump();
  run.Send(" ");

  ASSERT_TRUE(run.WaitForText(17, 9, "\"x.inf\" nevü info-file megsérült,vagy nem létezik."))
      << s.Dump();
  ASSERT_TRUE(run.WaitForText(31, 11, "Kérek egy space-t !")) << s.Dump();
  for (int row : {2, 3, 4, 5, 6, 7, 8, 10, 12, 20, 23})
    EXPECT_EQ(s.RowText(row, 2, 79), std::string(78, ' ')) << "row " << row;
  EXPECT_EQ(s.RowText(9, 2, 16), std::string(15, ' '));
  EXPECT_TRUE(CellsHaveColours(s, 2, 2, 79, 23, kLightGreen, kBlack));
  ExpectFrameColours(s);

  run.Send("\x1b");
  run.Pump(milliseconds(300));
  EXPECT_TRUE(FieldIs(s, 31, 11, 49, "Kérek egy space-t !")) << "ESC ended the Space wait";
  run.Send(" ");
  EXPECT_TRUE(run.WaitFor([](const VtScreen& v) { return ShowsClosingText(v, kInnerArea); }))
      << s.Dump();
  const auto first_shown = std::chrono::steady_clock::now();
  EXPECT_TRUE(ShowsRestoredCursor(s)) << "the cursor during the closing pause";
  EXPECT_TRUE(run.WaitFor([](const VtScreen& v) { return ShowsClosingText(v, kFullScreen); }))
      << s.Dump();
  EXPECT_GE(std::chrono::steady_clock::now() - first_shown, kClosingPauseAtLeast);
  std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Code(0));
}

// The status text reaches column 80 of row 25: the whole screen scrolls up, once
// for each writing of the path.
TEST_F(ScreensTest, PathOf68BytesScrollsTheLoadingScreen) {
  const std::string path = std::string(64, 'a') + ".640";  // no such file
  PtyProcess run(UploadRun(dir_, path, line_.SlavePath()));
  const VtScreen& s = run.Screen();
  ASSERT_TRUE(run.WaitForText(31, 13, kOpenFailureText)) << s.Dump();
  run.Pump(milliseconds(100));

  std::vector<std::string> rows(25, kSideRow);
  rows[12] = "║" + Padded(std::string(29, ' ') + kOpenFailureText, 78) + "║";
  rows[13] = "║" + Padded(path, 78) + "║";
  rows[21] = kBottomBorder;
  rows[22] = " Betöltés : " + path;
  rows[23] = std::string(12, ' ') + path;
  rows[24] = "";
  EXPECT_TRUE(RowsAre(s, rows));
  EXPECT_TRUE(CellsHaveColours(s, 1, 22, 80, 22, kYellow, kBlack));
  EXPECT_TRUE(CellsHaveColours(s, 1, 23, 80, 25, kYellow, kBlue));
  run.Kill(SIGTERM);
  EXPECT_TRUE(run.WaitExit().has_value());
}

}  // namespace
}  // namespace ktest
