// The state file read back from whatever is in it: a bad record is named by
// its line and why, never thrown.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "state/state.h"

namespace fleet {
namespace {

// A state file of two jobs, whole.
std::string AState() {
  // The text ends in a newline, so a record added to it starts a line of its own. Its two jobs are
  // runs 0 and 1 in the file.
  Plan plan;
  plan.session = "night";
  plan.stem = "fleet-night-20270105-101500";
  plan.jobs = {{1, "COM2:", "a.640", "COM2:", "/dev/ttyUSB0", "/dev/ttyUSB0"},
               {2, "mill-3", "b.640", "COM3:", "/dev/ttyUSB1", "/dev/ttyUSB1"}};
  return StateText(NewFleet(plan, {}));
}

TEST(FleetStateReaderTest, ABadRecordIsNamedByItsLineNotThrown) {
  const std::string good = AState();
  ASSERT_TRUE(StateFromText(good));
  // The number of the line that a record added to `good` stands on: with 12 newlines in `good` it
  // would be 13.
  const int next = static_cast<int>(std::count(good.begin(), good.end(), '\n')) + 1;
  // `line` is 0 where the fault is a record that is missing and no line can be named. Field counts
  // include the record's own name, so "job", "3" and "m" are 3 fields. The row without a fleet
  // record cuts at "fleet" with its tab, since the stem's value begins with "fleet-" and would
  // match without it.
  const struct {
    std::string text;
    int line;
    const char* reason;
  } cases[] = {
      {"session\tnight\nmax\tx\n", 2, "max: a number of jobs at once, not \"x\""},
      {good + "max\t99999999999\n", next, "not \"99999999999\""},
      {good + "max\t-1\n", next, "not \"-1\""},
      {good + "job\tone\tm\ta.640\tCOM2:\t/dev/x\tk\n", next, "a job's line number, not \"one\""},
      {good + "job\t3\tm\ta.640\tCOM\t/dev/x\tk\n", next, "a port COM1: to COM4:, not \"COM\""},
      {good + "job\t3\tm\n", next, "a job record of 3 fields, not 7"},
      {good + "run\t2\tended\tx\t@1\t1\t0\t\t\t\n", next, "a run of job 0 to 1, not \"2\""},
      {good + "run\t-1\tended\tx\t@1\t1\t0\t\t\t\n", next, "not \"-1\""},
      {good + "run\t99999999999999999999\tended\tx\t@1\t1\t0\t\t\t\n", next, "a run of job"},
      {good + "run\t0\tlost\tx\t@1\t1\t0\t\t\t\n", next, "a job's stage, not \"lost\""},
      {good + "run\t0\tended\tx\t@1\tone\t0\t\t\t\n", next, "a window's number, not \"one\""},
      {good + "run\t0\tended\tx\t@1\t1\t2\t\t\t\n", next, "0 or 1 for a dead pane, not \"2\""},
      {good + "run\t0\tended\n", next, "a run record of 3 fields, not 10"},
      {good + "fleet\tlost\t1\t\t0\t0\t0\n", next, "the fleet's phase, not \"lost\""},
      {good + "fleet\trunning\t99999999999\t\t0\t0\t0\n", next, "process id, not \"99999999999\""},
      {good + "fleet\trunning\t1\t\t0\tx\t0\n", next, "a place in the log, not \"0 x 0\""},
      {good + "fleet\trunning\t1\t\t0\t0\t-5\n", next, "a place in the log"},
      // A value shown escaped and cut short, whatever it holds.
      {good + "max\t\x1b[2J" + std::string(100, '9') + "\n", next, "not \"\\x1B[2J999"},
      {"session\tnight\n", 0, "no job record"},
      {"job\t1\tm\ta.640\tCOM2:\t/dev/x\tk\n", 0, "no session record"},
      {good.substr(0, good.find("fleet\t")), 0, "no fleet record"},
      {"", 0, "no session record"},
  };
  for (const auto& c : cases) {
    BadRecord bad;
    EXPECT_FALSE(StateFromText(c.text, &bad)) << c.text;
    EXPECT_EQ(bad.line, c.line) << c.text;
    EXPECT_NE(bad.reason.find(c.reason), std::string::npos) << bad.reason;
    // The reason is meant for a terminal: no raw escape character may reach it, and the row with
    // 100 nines must come out shortened, under 120 characters.
    EXPECT_EQ(bad.reason.find('\x1b'), std::string::npos) << bad.reason;
    EXPECT_LT(bad.reason.size(), 120u) << bad.reason;
  }
  // The path is escaped as well as the value, and a line of 0 leaves the number out.
  EXPECT_EQ(BadRecordText("/s/x\x1b.state", {15, "why"}), "/s/x\\x1B.state:15: why");
  EXPECT_EQ(BadRecordText("x.state", {0, "no fleet record"}), "x.state: no fleet record");
}

TEST(FleetStateReaderTest, TheStateHoldsNoProgramToRun) {
  const std::string text = AState();
  // The session, stem and job names in AState must stay free of this word, or the search finds the
  // test's own data.
  EXPECT_EQ(text.find("kavendo"), std::string::npos) << text;
  EXPECT_NE(text.find("stem\tfleet-night-20270105-101500\n"), std::string::npos) << text;
  // A file of an earlier fleet naming one is read without it.
  const std::optional<FleetState> old = StateFromText("kavendo\t/tmp/evil\n" + text);
  ASSERT_TRUE(old);
  // The unknown record at the top is dropped on reading: writing the state again gives the text
  // without it.
  EXPECT_EQ(StateText(*old), text);
}

}  // namespace
}  // namespace fleet
