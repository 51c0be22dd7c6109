// However the program ends, the user's terminal is handed back as it was:
// modes restored, attributes reset, cursor visible, the last screen standing.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "harness.h"

namespace ktest {
namespace {

struct Ending {
  const char* name;
  std::function<void(PtyProcess&)> end;
  // nullopt: any way of ending will do, as long as it ends.
  std::optional<ExitStatus> status;
  // What still stands on the screen afterwards.
  std::function<bool(const VtScreen&)> last_screen;
  friend void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }
};

class TerminalGiveBack : public ::testing::TestWithParam<Ending> {};

TEST_P(TerminalGiveBack, RestoresModesCursorAndAttributes) {
  TempDir dir;
  PtyProcess run(KavendoRun(dir, {}));
  ASSERT_TRUE(run.WaitFor(ShowsUsage)) << run.Screen().Dump();

  // While it runs the program owns the keyboard: no echo, no line editing, no
  // signals from keys, no flow control.
  termios running = run.TerminalModes();
  EXPECT_EQ(running.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(running.c_iflag & IXON, 0u);
  EXPECT_FALSE(run.Screen().CursorVisible());

  GetParam().end(run);
  auto status = run.WaitExit();
  ASSERT_TRUE(status.has_value()) << run.Screen().Dump();
  if (GetParam().status) {
    EXPECT_EQ(*status, *GetParam().status);
  }

  EXPECT_TRUE(TerminalGivenBack(run));
  EXPECT_TRUE(GetParam().last_screen(run.Screen())) << run.Screen().Dump();
}

bool ShowsClosingTextOnFullScreen(const VtScreen& s) {
  return ShowsClosingText(s, kFullScreen);
}

// Ctrl-C is Ctrl-Break: "^C" where the cursor stood (the start of the line
// being typed, row 7), then a line break. The hand-back may add its own line
// break for the shell's prompt, so the cursor is below row 7, not on row 8.
bool ShowsBreakMark(const VtScreen& s) {
  return ShowsUsage(s) && s.RowTrimmed(7) == "^C" && s.CursorRow() > 7 && s.CursorCol() == 1;
}

auto Signal(int sig) {
  return [sig](PtyProcess& run) { run.Kill(sig); };
}

INSTANTIATE_TEST_SUITE_P(
    EveryEnd, TerminalGiveBack,
    ::testing::Values(Ending{"NormalEnd", [](PtyProcess& run) { run.Send("\r"); },
                             ExitStatus::Code(1), ShowsClosingTextOnFullScreen},
                      Ending{"CtrlC", [](PtyProcess& run) { run.Send("\x03"); },
                             ExitStatus::Code(255), ShowsBreakMark},
                      Ending{"Sigterm", Signal(SIGTERM), std::nullopt, ShowsUsage},
                      Ending{"Sigint", Signal(SIGINT), std::nullopt, ShowsUsage},
                      Ending{"Sighup", Signal(SIGHUP), std::nullopt, ShowsUsage}),
    [](const auto& test) { return std::string(test.param.name); });

// A stop from job control lends the terminal to the shell and takes it again,
// repainted, when the program goes on. The program here leads a session of its
// own, whose stop the kernel discards (an orphaned group), so what is seen is
// the lending and the taking back around it.
TEST(TerminalStop, LendsTheTerminalAndTakesItBackRepainted) {
  TempDir dir;
  PtyProcess run(KavendoRun(dir, {}));
  ASSERT_TRUE(run.WaitFor(ShowsUsage)) << run.Screen().Dump();
  run.Send("ab");
  ASSERT_TRUE(run.WaitFor([](const VtScreen& s) { return s.RowTrimmed(7) == "ab"; }));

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

  run.Send("c\r");
  ASSERT_TRUE(run.WaitFor([](const VtScreen& s) { return !s.RowBlank(3) && s.RowBlank(6); }))
      << run.Screen().Dump();
  auto status = run.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Code(1));
}

}  // namespace
}  // namespace ktest
