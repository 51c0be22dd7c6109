// A key pressed during the upload's line phases: the break screen, the keys
// the break discards and the ones that answer it, and what went on the line.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace ktest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class OperatorBreakTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.Str() + "/" + name; }

  // The break's screen: its message on the inner area's first row, nothing
  // else inside the frame, the frame and the status row as they were.
  void ExpectBreakScreen(const VtScreen& s) {
    EXPECT_TRUE(InnerAreaIs(s, {kBreakText}));
    EXPECT_TRUE(FrameAndStatusRowStand(s, banners_.title, "x.640"));
    EXPECT_TRUE(CellsHaveColours(s, 2, 2, 21, 2, kLightGreen, kBlack));
  }

  // Space (or Alt+D) answered: the closing text from screen row 4 under the
  // message, then exit status 1.
  // Returns when the closing text was seen; it stands for the closing pause.
  Clock::time_point ExpectBreakEnd(PtyProcess& run) {
    EXPECT_TRUE(run.WaitFor([&](const VtScreen& v) {
      return ShowsWrappedText(v, banners_.closing_text, 2, 78, 4);
    })) << run.Screen().Dump();
    const auto closing_shown = Clock::now();
    EXPECT_TRUE(FieldIs(run.Screen(), 2, 2, 78, kBreakText));
    EXPECT_TRUE(InnerRow(run.Screen(), 2).empty());
    EXPECT_TRUE(FrameAndStatusRowStand(run.Screen(), banners_.title, "x.640"));
    const std::optional<ExitStatus> status = run.WaitExit();
    EXPECT_GE(Clock::now() - closing_shown, kClosingPauseAtLeast);
    EXPECT_TRUE(status.has_value());
    if (status) {
      EXPECT_EQ(*status, ExitStatus::Code(1));
    }
    return closing_shown;
  }

  // Plays the device through the start handshake and the sending phase of
  // `archive` (which ends with EOT), up to the closing DLE. Each archive byte
  // must come alone: nothing more arrives while its echo is held back.
  void PlayUpToClosingDle(PtyProcess& run, PlayedLine& line, const std::string& archive) {
    ASSERT_EQ(line.Next(run), "\x10");
    line.Write("\x12");
    ASSERT_EQ(line.Next(run), "\x12");
    // Stamped before each echo is written, so that the test being preempted after
    // the write cannot shorten the pause it measures.
    auto echo_of_eot = Clock::now();
    for (char c : archive) {
      ASSERT_EQ(line.Next(run), std::string(1, c));
      ASSERT_EQ(line.Listen(run, milliseconds(15)), "")
          << "sent before the echo of its predecessor";
      echo_of_eot = Clock::now();
      line.Write(std::string(1, c));
    }
    ASSERT_EQ(line.Next(run), "\x10") << run.Screen().Dump();
    EXPECT_GE(Clock::now() - echo_of_eot, milliseconds(10)) << "the pause before the closing DLE";
  }

  // A run of "ab" and EOT, with an info file, played up to its closing DLE; the
  // caller checks HasFatalFailure before going on.
  struct ClosingDleRun {
    explicit ClosingDleRun(const TempDir& dir)
        : run(UploadRun(dir, "x.640", pty.SlavePath())), line(pty) {}
    PtyPair pty;
    PtyProcess run;
    PlayedLine line;
  };
  std::unique_ptr<ClosingDleRun> StartUpToClosingDle() {
    dir_.WriteFile("x.640", "ab\x04");
    dir_.WriteFile("pelm/info/x.inf", NumberedLines("info", 1, 30));
    auto played = std::make_unique<ClosingDleRun>(dir_);
    PlayUpToClosingDle(played->run, played->line, "ab\x04");
    return played;
  }

  TempDir dir_;
  const Banners banners_ = BannerWording();
};

// A silent device: the program waits after DLE until a key. A Space that starts
// the break and one typed during its chimes are both discarded; Alt+D answers.
TEST_F(OperatorBreakTest, SilentDeviceWaitsForAKeyAndTheBreakTakesOnlyLaterKeys) {
  dir_.WriteFile("x.640", "ab\x04");
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--silent", "--transcript", File("transcript")});
  PtyProcess run(UploadRun(dir_, "x.640", device.LinePath()));
  const VtScreen& s = run.Screen();

  ASSERT_TRUE(run.WaitForText(62, 25, "break : any key")) << s.Dump();
  Watch(run, milliseconds(500));
  ASSERT_TRUE(run.Running());
  EXPECT_TRUE(InnerAreaIs(s, {}));

  // The three chimes take 540 ms after the first Space arrived, so the second
  // one lands inside them.
  run.Send(" ");
  std::this_thread::sleep_for(milliseconds(100));
  run.Send(" ");
  ASSERT_TRUE(run.WaitForText(2, 2, kBreakText)) << s.Dump();
  ExpectBreakScreen(s);
  Watch(run, milliseconds(1000));
  EXPECT_TRUE(run.Running()) << "a Space typed before the message answered it";
  EXPECT_TRUE(InnerAreaIs(s, {kBreakText}));

  run.Send(kAltD);
  ExpectBreakEnd(run);
  ASSERT_TRUE(device.WaitExit().has_value());
  EXPECT_EQ(Describe(ReadTranscript(File("transcript"))), "<10");
}

TEST_F(OperatorBreakTest, KeyDuringTheSendingPhaseStopsItWhereItStands) {
  const std::string archive = "abcdefghijklmnopqrstuvwxyz\x04";
  dir_.WriteFile("x.640", archive);
  dir_.WriteFile("pelm/info/x.inf", NumberedLines("info", 1, 30));
  DeviceProcess device(KAVENDO_DEVICE_BINARY,
                       {"--echo-delay-ms", "100", "--transcript", File("transcript")});
  PtyProcess run(UploadRun(dir_, "x.640", device.LinePath()));
  const VtScreen& s = run.Screen();

  ASSERT_TRUE(run.WaitForText(2, 2, "abc")) << s.Dump();
  run.Send("k");
  ASSERT_TRUE(run.WaitForText(2, 2, kBreakText)) << s.Dump();
  const auto message_shown = Clock::now();
  ExpectBreakScreen(s);
  // A Space at once is taken only after the message's 500 ms pause.
  run.Send(" ");
  EXPECT_GE(ExpectBreakEnd(run) - message_shown, milliseconds(250));
  EXPECT_EQ(run.Output().find("nyomjon"), std::string::npos) << "the completion screen was shown";
  EXPECT_EQ(run.Output().find("info0"), std::string::npos) << "the info file was shown";

  // After the handshake the device got a part of the archive, one byte at a
  // time, and no EOT or closing DLE.
  ASSERT_TRUE(device.WaitExit().has_value());
  const std::vector<LineEvent> events = ReadTranscript(File("transcript"));
  const std::string transcript = Describe(events);
  ASSERT_EQ(transcript.substr(0, 11), "<10 >12 <12") << transcript;
  std::string got;
  for (std::size_t i = 3; i < events.size(); ++i) {
    if (events[i].direction == '<') got.push_back(static_cast<char>(events[i].byte));
  }
  EXPECT_GE(got.size(), 3u) << transcript;
  EXPECT_LT(got.size(), archive.size()) << transcript;
  EXPECT_EQ(got, archive.substr(0, got.size())) << transcript;
}

TEST_F(OperatorBreakTest, KeyWhileTheClosingHandshakeWaitsBreaksWithoutCompletion) {
  const auto played = StartUpToClosingDle();
  if (HasFatalFailure()) return;
  PtyProcess& run = played->run;
  PlayedLine& line = played->line;
  const VtScreen& s = run.Screen();
  EXPECT_EQ(line.Listen(run, milliseconds(300)), "");
  ASSERT_TRUE(run.Running());
  run.Send("k");
  ASSERT_TRUE(run.WaitForText(2, 2, kBreakText)) << s.Dump();
  ExpectBreakScreen(s);
  run.Send(" ");
  ExpectBreakEnd(run);
  EXPECT_EQ(run.Output().find("nyomjon"), std::string::npos) << "the completion screen was shown";
  EXPECT_EQ(run.Output().find("info0"), std::string::npos) << "the info file was shown";
  EXPECT_EQ(line.Listen(run, milliseconds(50)), "") << "sent after the closing DLE";
}

// The key comes while the program pauses between reading the device's byte
// and echoing it: the echo loop stops after the echo, the transfer completes,
// and the completion screen's wait takes that key, here a Space.
TEST_F(OperatorBreakTest, KeyJustAfterAClosingHandshakeEchoCompletesTheTransfer) {
  // The key has to land in the 10 ms between the program's read of the byte and
  // its echo; on a loaded machine the read can come later than the key, which
  // is a break and says nothing about this case: then the run is tried again.
  for (int attempt = 1;; ++attempt) {
    const auto played = StartUpToClosingDle();
    if (HasFatalFailure()) return;
    PtyProcess& run = played->run;
    PlayedLine& line = played->line;
    const VtScreen& s = run.Screen();
    const auto sent = Clock::now();
    line.Write("X");
    std::this_thread::sleep_for(milliseconds(4));
    run.Send(" ");
    const std::string echo = line.Next(run, 1, milliseconds(2000));
    if (echo.empty() && attempt < 5 && run.WaitForText(2, 2, kBreakText)) continue;
    ASSERT_EQ(echo, "X");
    EXPECT_GE(Clock::now() - sent, milliseconds(10)) << "echoed without the pause";

    // No ESC ever came, and no further key: the info file is up.
    ASSERT_TRUE(run.WaitForText(2, 2, "info03"))
        << "(a break here means the key came before the byte was read)\n"
        << s.Dump();
    EXPECT_EQ(line.Listen(run, milliseconds(100)), "");
    run.Send("\x1b");
    const std::optional<ExitStatus> status = run.WaitExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, ExitStatus::Code(0));
    return;
  }
}

}  // namespace
}  // namespace ktest
