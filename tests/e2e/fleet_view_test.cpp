// The fleet's overview in its tmux window: it sleeps while nothing happens,
// and wakes for a change of the fleet's state.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "harness.h"

namespace ktest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// How often the process has been put to sleep or off the processor.
long ContextSwitches(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  long total = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:") ||
        line.starts_with("nonvoluntary_ctxt_switches:"))
      total += std::stol(line.substr(line.find(':') + 1));
  }
  return total;
}

// A job waits at its completion screen: nothing changes, so the overview is
// not woken at all (no look on a clock, no tmux started); the operator's
// answer ends the job, and the overview follows at once.
TEST(FleetViewTest, TheOverviewSleepsWhileAJobWaitsAndWakesForItsEnd) {
  std::string why_not;
  if (!TmuxTestable(why_not)) GTEST_SKIP() << why_not;
  TempDir dir;
  TmuxServer tmux;
  dir.WriteFile("a.640", NumberedLines("alpha", 1, 2) + "\x04");
  dir.WriteFile("pelm/info/a.inf", kThreeLineInfoFile);
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--output", dir.Str() + "/out"});
  dir.WriteFile("idle.jobs", device.LinePath() + " a.640\n");
  PtyOptions options = FleetRun(dir, tmux, {"idle.jobs"});
  options.stdout_file = dir.Str() + "/stdout";
  PtyProcess run(options);
  ASSERT_TRUE(tmux.WaitFor("idle:0", [](const std::string& s) {
    return Has(s, "waits for the operator, window 1");
  })) << tmux.Capture("idle:0");

  const std::string pid = tmux.Run({"display-message", "-p", "-t", "=idle:0", "#{pane_pid}"}).out;
  ASSERT_FALSE(pid.empty());
  const std::string overview = pid.substr(0, pid.size() - 1);
  const long before = ContextSwitches(overview);
  std::this_thread::sleep_for(seconds(2));
  EXPECT_EQ(ContextSwitches(overview), before);

  // Space at the completion screen, ESC at the info file.
  std::string answered;
  EXPECT_TRUE(tmux.WaitFor("idle:0", [&](const std::string& s) {
    const std::string job = tmux.Capture("idle:1");
    if (job != answered && Has(job, "OK! , nyomjon space-t !")) tmux.Keys("idle:1", {"Space"});
    if (job != answered && Has(job, "\u2551info3")) tmux.Keys("idle:1", {"Escape"});
    answered = job;
    return Has(s, "every job has ended") && Has(s, "1 run: 1 completed");
  })) << tmux.Capture("idle:0");
  run.Send("q");
  EXPECT_EQ(run.WaitExit(), ExitStatus::Code(0));
}

}  // namespace
}  // namespace ktest
