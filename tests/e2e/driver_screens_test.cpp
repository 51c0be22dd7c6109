// The driver's own screens on a real terminal: the port-name error screen, the
// port names accepted, and the usage screen repainted at a new size, read back
// cell by cell as a terminal shows them. How the usage screen ends is with the
// other ends, in every_end_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace ktest {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct PortCase {
  const char* name;
  std::vector<std::string> args;
  friend void PrintTo(const PortCase& c, std::ostream* out) { *out << c.name; }
};

class PortNameError : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortNameError, ShowsTheErrorInTheInnerAreaAndEndsWithStatusOne) {
  TempDir dir;
  PtyProcess run(KavendoRun(dir, GetParam().args));
  ASSERT_TRUE(run.WaitFor(ShowsPortError)) << run.Screen().Dump();
  run.Pump();
  const VtScreen& screen = run.Screen();
  for (int line = 0; line < 4; ++line) {
    EXPECT_TRUE(FieldIs(screen, 2, 2 + line, 78, kPortErrorLines[static_cast<std::size_t>(line)]));
  }
  for (int row = 6; row <= 23; ++row) EXPECT_TRUE(FieldIs(screen, 2, row, 78, ""));
  EXPECT_TRUE(CellsHaveColours(screen, 2, 2, 79, 23, kLightGrey, kBlack));
  EXPECT_FALSE(screen.CursorVisible());

  // The typed line is echoed on the next row of the inner area.
  run.Send("q");
  EXPECT_TRUE(run.WaitForText(2, 6, "q ")) << screen.Dump();
  run.Send("\r");
  ASSERT_TRUE(run.WaitFor(ShowsClosingTextInInnerArea)) << screen.Dump();
  auto closing_shown = Clock::now();
  EXPECT_FALSE(screen.Contains("hibás Com")) << screen.Dump();

  auto status = run.WaitExit();
  ASSERT_TRUE(status.has_value()) << screen.Dump();
  EXPECT_EQ(*status, ExitStatus::Code(1));
  EXPECT_GE(Clock::now() - closing_shown, kClosingPauseAtLeast);
  EXPECT_TRUE(ShowsClosingTextInInnerArea(screen)) << screen.Dump();
  EXPECT_TRUE(TerminalGivenBack(run));
}

INSTANTIATE_TEST_SUITE_P(WrongPortNames, PortNameError,
                         ::testing::Values(PortCase{"NoSuchPort", {"x.640", "com5:"}},
                                           PortCase{"NoColon", {"x.640", "COM2"}},
                                           PortCase{"TrailingBytes", {"x.640", "COM1:X"}},
                                           PortCase{"PrinterPort", {"x.640", "LPT1:"}},
                                           // Only the second word names the port.
                                           PortCase{"ThirdWordIgnored",
                                                    {"x.640", "com5:", "com2:"}}),
                         [](const auto& test) { return std::string(test.param.name); });

struct AcceptedCase {
  const char* name;
  const char* port;
  const char* setting;
  friend void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.name; }
};

class AcceptedPortName : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedPortName, GoesOnToTheLoadingScreen) {
  TempDir dir;
  dir.WriteFile("x.640", "abc\x04");
  PtyPair line;
  PtyOptions options = KavendoRun(dir, {"x.640", GetParam().port});
  options.env[GetParam().setting] = line.SlavePath();
  PtyProcess run(options);
  // The status row names the archive once the loading screen stands.
  bool moved_on = run.WaitFor([](const VtScreen& s) {
    return ShowsPortError(s) || s.RowText(25).find("x.640") != std::string::npos;
  });
  EXPECT_TRUE(moved_on) << run.Screen().Dump();
  EXPECT_FALSE(ShowsPortError(run.Screen())) << run.Screen().Dump();
  EXPECT_FALSE(run.Screen().Contains("hibás Com")) << run.Screen().Dump();

  // A kill while it waits on the line still ends it and hands the terminal back.
  run.Kill(SIGTERM);
  ASSERT_TRUE(run.WaitExit().has_value()) << "still running after SIGTERM";
  EXPECT_TRUE(TerminalGivenBack(run));
}

INSTANTIATE_TEST_SUITE_P(AnyLetterCase, AcceptedPortName,
                         ::testing::Values(AcceptedCase{"LowerCase", "com2:", "KAVENDO_COM2"},
                                           AcceptedCase{"MixedCase", "Com4:", "KAVENDO_COM4"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(UsageScreenResize, RepaintsAfterTheTerminalChangesSize) {
  TempDir dir;
  PtyProcess run(KavendoRun(dir, {}));
  ASSERT_TRUE(run.WaitFor(ShowsOnlyUsage)) << run.Screen().Dump();

  // Cells the repaint does not reach keep the pattern and fail the row check.
  auto scribble = [](VtScreen& s) { s.FillWithPattern(); };
  run.Resize(60, 20, scribble);
  EXPECT_TRUE(run.WaitFor(ShowsOnlyUsage)) << "at 60x20\n" << run.Screen().Dump();
  EXPECT_TRUE(run.Running());

  // The text can stand before the repaint has reached the last rows' colours.
  run.Resize(80, 25, scribble);
  auto repainted = [](const VtScreen& s) {
    return ShowsOnlyUsage(s) && CellsHaveColours(s, 1, 1, 80, 25, kLightGrey, kBlack);
  };
  EXPECT_TRUE(run.WaitFor(repainted));
  ASSERT_TRUE(ShowsOnlyUsage(run.Screen())) << "back at 80x25\n" << run.Screen().Dump();
  EXPECT_TRUE(CellsHaveColours(run.Screen(), 1, 1, 80, 25, kLightGrey, kBlack));
  EXPECT_FALSE(run.Screen().CursorVisible());

  // And the screen still works as before.
  run.Send("z");
  EXPECT_TRUE(run.WaitForText(1, 7, "z ")) << run.Screen().Dump();
  run.Send("\r");
  auto status = run.WaitExit();
  ASSERT_TRUE(status.has_value()) << run.Screen().Dump();
  EXPECT_EQ(*status, ExitStatus::Code(1));
}

}  // namespace
}  // namespace ktest
