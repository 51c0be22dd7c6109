// However the program ends, it writes nothing to standard output, ends with
// the status that end has, and hands the user's terminal back as it found it:
// modes restored, attributes reset, cursor visible, the last screen standing.
// One table over the ends; the job-control stop, which does not end it, follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace ktest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Ctrl-C is Ctrl-Break: "^C" where the cursor stood (the start of the line
// being typed, row 7), then a line break. The hand-back may add its own line
// break for the shell's prompt, so the cursor is below row 7, not on row 8.
bool ShowsBreakMark(const VtScreen& s) {
  return ShowsUsage(s) && s.RowTrimmed(7) == "^C" && s.CursorRow() > 7 && s.CursorCol() == 1;
}

// The usage screen in light grey on black; the line typed at it is echoed on
// row 7 as it is typed and edited with `backspace` (terminals send either);
// Enter gives the closing text on the cleared screen, which stands for the
// closing pause before the end.
void EditTheLineThenEnter(PtyProcess& run, const std::string& backspace) {
  const VtScreen& s = run.Screen();
  run.Pump();
  EXPECT_TRUE(CellsHaveColours(s, 1, 1, 80, 25, kLightGrey, kBlack));

  run.Send("ab");
  EXPECT_TRUE(run.WaitFor([](const VtScreen& v) { return v.RowTrimmed(7) == "ab"; })) << s.Dump();
  run.Send(backspace);
  EXPECT_TRUE(run.WaitFor([](const VtScreen& v) { return v.RowTrimmed(7) == "a"; })) << s.Dump();
  run.Send("c");
  EXPECT_TRUE(run.WaitFor([](const VtScreen& v) { return v.RowTrimmed(7) == "ac"; })) << s.Dump();
  std::vector<std::string> rows = kUsageRows;
  rows.push_back("ac");
  EXPECT_TRUE(RowsAre(s, rows));
  EXPECT_FALSE(s.CursorVisible());

  run.Send("\r");
  ASSERT_TRUE(run.WaitFor(ShowsClosingTextOnFullScreen)) << s.Dump();
  const auto closing_shown = Clock::now();
  EXPECT_FALSE(s.Contains("usage: kavendo.exe")) << s.Dump();
  EXPECT_FALSE(s.Contains("continue : enter")) << s.Dump();
  EXPECT_TRUE(CellsHaveColours(s, 1, 1, 80, 3, kLightGrey, kBlack));
  ASSERT_TRUE(run.WaitExit().has_value()) << s.Dump();
  EXPECT_GE(Clock::now() - closing_shown, kClosingPauseAtLeast);
}

void Kill(PtyProcess& run, int sig) {
  run.Kill(sig);
}

bool ShowsFrame(const VtScreen& s) {
  return ShowsLoadingFrame(s, "x.640");
}

// The frame stands after the break, the closing text inside it.
bool ShowsFrameAfterBreak(const VtScreen& s) {
  return ShowsFrame(s) && FieldIs(s, 2, 2, 78, kBreakText);
}

bool ShowsFrameAfterCtrlC(const VtScreen& s) {
  return ShowsFrame(s) && s.Contains("^C");
}

enum class Line { kNone, kDevice, kSilentDevice };

struct End {
  const char* name;
  std::vector<std::string> args;
  Line line;  // what COM2 is
  // The screen the program waits on when the end is brought about.
  bool (*waiting)(const VtScreen&);
  void (*bring_about)(PtyProcess&);
  // nullopt: killed by the signal, or any status, as long as it ends.
  std::optional<ExitStatus> status;
  // What still stands on the screen afterwards.
  bool (*last_screen)(const VtScreen&);
  // Where the shell's prompt goes, on a terminal taller than the screen; 0: not
  // checked.
  int prompt_row = 0;
  friend void PrintTo(const End& e, std::ostream* out) { *out << e.name; }
};

class EveryEnd : public ::testing::TestWithParam<End> {};

TEST_P(EveryEnd, WritesNothingAndHandsTheTerminalBack) {
  const End& end = GetParam();
  TempDir dir;
  dir.WriteFile("x.640", "hello\r\n\x04");
  dir.WriteFile("pelm/info/x.inf", NumberedLines("line", 1, 30));
  std::optional<DeviceProcess> device;
  if (end.line == Line::kDevice) device.emplace(KAVENDO_DEVICE_BINARY);
  if (end.line == Line::kSilentDevice)
    device.emplace(KAVENDO_DEVICE_BINARY, std::vector<std::string>{"--silent"});
  PtyOptions options = KavendoRun(dir, end.args);
  options.rows = 30;
  if (device) options.env["KAVENDO_COM2"] = device->LinePath();
  // The console still reaches the pty through /dev/tty.
  const std::string stdout_path = dir.Str() + "/stdout";
  options.stdout_file = stdout_path;
  PtyProcess run(options);
  ASSERT_TRUE(run.WaitFor(end.waiting)) << run.Screen().Dump();

  // While it runs the program owns the keyboard: no echo, no line editing, no
  // signals from keys, no flow control.
  const termios running = run.TerminalModes();
  EXPECT_EQ(running.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(running.c_iflag & IXON, 0u);
  EXPECT_FALSE(run.Screen().CursorVisible());

  end.bring_about(run);
  if (HasFatalFailure()) return;
  const std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value()) << run.Screen().Dump();
  if (end.status) {
    EXPECT_EQ(*status, *end.status);
  }
  EXPECT_EQ(ReadWholeFile(stdout_path), "");
  // A run that ends before it has a line (the usage, a wrong port name) never
  // had progress to show: no title at all, its closing text included.
  if (end.line == Line::kNone) {
    EXPECT_EQ(run.Output().find("\x1b]2;"), std::string::npos) << "a title was shown";
  }
  EXPECT_TRUE(TerminalGivenBack(run));
  EXPECT_TRUE(end.last_screen(run.Screen())) << run.Screen().Dump();
  if (end.prompt_row != 0) {
    EXPECT_EQ(run.Screen().CursorRow(), end.prompt_row) << run.Screen().Dump();
    EXPECT_EQ(run.Screen().CursorCol(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EveryEnd,
    ::testing::Values(End{"NormalEnd",
                          {"x.640", "com2:"},
                          Line::kDevice,
                          ShowsCompletion,
                          [](PtyProcess& run) { ASSERT_TRUE(EndsNormally(run, "line03")); },
                          ExitStatus::Code(0),
                          ShowsClosingTextOnFullScreen,
                          5},
                      End{"Break",
                          {"x.640", "com2:"},
                          Line::kSilentDevice,
                          ShowsFrame,
                          [](PtyProcess& run) {
                            run.Send("k");
                            ASSERT_TRUE(run.WaitForText(2, 2, kBreakText)) << run.Screen().Dump();
                            run.Send(" ");
                          },
                          ExitStatus::Code(1),
                          ShowsFrameAfterBreak,
                          26},
                      End{"CtrlCInTheFrame",
                          {"x.640", "com2:"},
                          Line::kSilentDevice,
                          ShowsFrame,
                          [](PtyProcess& run) { run.Send("\x03"); },
                          ExitStatus::Code(255),
                          ShowsFrameAfterCtrlC,
                          26},
                      End{"UsageHalt",
                          {},
                          Line::kNone,
                          ShowsOnlyUsage,
                          [](PtyProcess& run) { EditTheLineThenEnter(run, "\x7f"); },
                          ExitStatus::Code(1),
                          ShowsClosingTextOnFullScreen},
                      End{"UsageHaltWithOnlyTheArchive",
                          {"anything.640"},
                          Line::kNone,
                          ShowsOnlyUsage,
                          [](PtyProcess& run) { EditTheLineThenEnter(run, "\b"); },
                          ExitStatus::Code(1),
                          ShowsClosingTextOnFullScreen},
                      End{"PortNameHalt",
                          {"x.640", "com7:"},
                          Line::kNone,
                          ShowsPortError,
                          [](PtyProcess& run) { run.Send("\r"); },
                          ExitStatus::Code(1),
                          ShowsClosingTextInInnerArea},
                      End{"CtrlBreak",
                          {},
                          Line::kNone,
                          ShowsUsage,
                          [](PtyProcess& run) { run.Send("\x03"); },
                          ExitStatus::Code(255),
                          ShowsBreakMark},
                      End{"Sigterm",
                          {},
                          Line::kNone,
                          ShowsUsage,
                          [](PtyProcess& run) { Kill(run, SIGTERM); },
                          std::nullopt,
                          ShowsUsage},
                      End{"Sigint",
                          {},
                          Line::kNone,
                          ShowsUsage,
                          [](PtyProcess& run) { Kill(run, SIGINT); },
                          std::nullopt,
                          ShowsUsage},
                      End{"Sighup",
                          {},
                          Line::kNone,
                          ShowsUsage,
                          [](PtyProcess& run) { Kill(run, SIGHUP); },
                          std::nullopt,
                          ShowsUsage}),
    [](const auto& test) { return std::string(test.param.name); });

// A stop from job control lends the terminal to the shell and takes it again,
// repainted, when the program goes on. The program here leads a session of its
// own, whose stop the kernel discards (an orphaned group), so what is seen is
// the lending and the taking back around it. Every stop does so: a second one
// finds the stop handler back in place.
TEST(TerminalStop, LendsTheTerminalAndTakesItBackRepainted) {
  TempDir dir;
  PtyProcess run(KavendoRun(dir, {}));
  ASSERT_TRUE(run.WaitFor(ShowsUsage)) << run.Screen().Dump();
  run.Send("ab");
  ASSERT_TRUE(run.WaitFor([](const VtScreen& s) { return s.RowTrimmed(7) == "ab"; }));

  for (int stop = 1; stop <= 2; ++stop) {
    SCOPED_TRACE("stop " + std::to_string(stop));
    run.Screen().FillWithPattern();  // what the shell might have written meanwhile
    const std::size_t before = run.Output().size();
    run.Kill(SIGTSTP);
    ASSERT_TRUE(run.WaitFor([](const VtScreen& s) {
      return ShowsUsage(s) && s.RowTrimmed(7) == "ab" && s.RowTrimmed(10).empty();
    })) << run.Screen().Dump();
    // Lent: attributes reset and the cursor shown before the repaint.
    const std::string lent = run.Output().substr(before);
    EXPECT_NE(lent.find("\x1b[?25h"), std::string::npos);
    termios again = run.TerminalModes();
    EXPECT_EQ(again.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_FALSE(run.Screen().CursorVisible());
  }

  run.Send("c\r");
  ASSERT_TRUE(run.WaitFor([](const VtScreen& s) { return !s.RowBlank(3) && s.RowBlank(6); }))
      << run.Screen().Dump();
  auto status = run.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Code(1));
}

// Started in a background group of its terminal (timeout without --foreground
// makes one): it says so in one line, even where the terminal stops background
// writers (tostop), and ends with status 1 and its log line, having opened no
// line or trace and left the terminal's modes as they were.
TEST(BackgroundStart, SaysSoInOneLineAndEndsLoggedTouchingNothing) {
  TempDir dir;
  dir.WriteFile("x.640", "hello\r\n\x04");
  DeviceProcess device(KAVENDO_DEVICE_BINARY);
  OpenWatch line_opens(device.LinePath());
  PtyOptions options = UploadRun(dir, "x.640", device.LinePath());
  options.env["KAVENDO_LOG"] = dir.Str() + "/runs.log";
  options.env["KAVENDO_TRACE"] = dir.Str() + "/trace";
  // The program's path and words reach the shell as its arguments, never as its text.
  options.args.insert(options.args.begin(),
                      {"-c", "stty tostop && timeout 4 \"$@\"", "sh", options.program});
  options.program = "/bin/sh";
  PtyProcess run(options);
  const std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value()) << run.Output();
  EXPECT_EQ(*status, ExitStatus::Code(1));
  run.Pump();
  EXPECT_EQ(run.Output(),
            "kavendo: started in the background of its terminal; run it in the foreground\r\n");
  termios expected = run.InitialModes();
  expected.c_lflag |= TOSTOP;
  EXPECT_EQ(DescribeModeDifference(expected, run.TerminalModes()), "");

  const std::string log = ReadWholeFile(dir.Path() / "runs.log");
  EXPECT_NE(log.find(" end=\"background\" "), std::string::npos) << log;
  EXPECT_NE(log.find(" status=1\n"), std::string::npos) << log;
  // Which upload was refused, by the words it was given.
  EXPECT_NE(log.find(" archive=\"x.640\" port=\"com2:\" "), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "trace"));
  EXPECT_EQ(line_opens.Opens(), 0);
}

}  // namespace
}  // namespace ktest
