// The fleet's overview without tmux: what its rows say, its keys through
// kavendo's key decoder, its screen through kavendo's terminal writer (read
// back through libvterm), and the file changes that wake it.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pc/codepage.h"
#include "temp_files.h"
#include "view/file_watch.h"
#include "view/overview_keys.h"
#include "view/overview_rows.h"
#include "view/overview_screen.h"
#include "vt_screen.h"

namespace fleet {
namespace {

using Clock = OverviewKeys::Clock;

// A waiting title, as kavendo sets it at its completion screen.
constexpr const char* kDoneTitle = "kavendo COM2: a.640 done 2.9 KB";
constexpr const char* kSendingTitle = "kavendo COM2: a.640 42% 1.2/2.9 KB 0:03 left";

JobRun AJobOn(std::string line, Stage stage, std::string title = "") {
  JobRun run;
  run.job.machine = "m-" + line;
  run.job.archive = "a.640";
  run.job.line = line;
  run.job.line_key = line;
  run.stage = stage;
  run.title = std::move(title);
  // tmux's own index, which need not be the job's.
  run.window = 40;
  if (stage == Stage::kEnded) {
    run.log_line = "t end=\"completed\" sent=5/5";
    run.log = ParseLogLine(run.log_line);
  }
  return run;
}

FleetState Fleet(std::vector<JobRun> runs, FleetPhase phase = FleetPhase::kRunning) {
  FleetState state;
  state.plan.session = "s";
  state.plan.job_file = "jobs";
  state.plan.max = 2;
  state.phase = phase;
  state.runs = std::move(runs);
  return state;
}

// A fleet of `n` running jobs, each on its own line.
FleetState ManyJobs(std::size_t n) {
  std::vector<JobRun> runs;
  for (std::size_t i = 0; i < n; ++i)
    runs.push_back(AJobOn("l" + std::to_string(i), Stage::kRunning));
  return Fleet(std::move(runs));
}

// Every key form kavendo knows moves the overview's list: CSI and SS3 arrows
// (application mode), PgUp/PgDn, Home/End in their forms, j/k, split across
// reads; Enter then goes to the job selected.
TEST(FleetViewKeysTest, EveryFormOfAKeyMovesTheList) {
  struct Row {
    std::vector<std::string> reads;
    std::size_t selected;  // of 30 jobs, starting at the first
  };
  const Row rows[] = {
      {{"\x1b[B"}, 1},
      {{"\x1bOB"}, 1},
      {{"\x1bOB\x1bOB\x1bOA"}, 1},
      {{"jjjk"}, 2},
      {{"\x1b[1;2B"}, 1},  // Shift keeps the plain code
      {{"\x1b", "O", "B"}, 1},
      {{"\x1b[", "6", "~"}, kListRows},
      {{"\x1b[6~\x1b[6~\x1b[5~"}, 29 - kListRows},
      {{"\x1b[F"}, 29},
      {{"\x1bOF"}, 29},
      {{"\x1b[4~"}, 29},
      {{"\x1b[8~"}, 29},
      {{"\x1b[F\x1b[H"}, 0},
      {{"\x1b[F\x1bOH"}, 0},
      {{"\x1b[F\x1b[1~"}, 0},
      {{"\x1b[A"}, 0},
      {{"\x1b[6~\x1b[6~\x1b[6~"}, 29},
  };
  const Clock::time_point t0{};
  for (const Row& row : rows) {
    OverviewKeys keys;
    for (const std::string& read : row.reads) keys.OnKeys(read, t0, 30, 0);
    EXPECT_EQ(keys.View().selected, row.selected) << testing::PrintToString(row.reads);
    EXPECT_EQ(keys.OnKeys("\r", t0, 30, 0).go_to, row.selected)
        << testing::PrintToString(row.reads);
  }
  // The summary scrolls to its ends with Home and End; Enter there goes nowhere.
  OverviewKeys keys;
  keys.OnKeys("\x1bOF", t0, 3, 60);
  EXPECT_EQ(keys.View().summary_first, 60 - kSummaryRows);
  keys.OnKeys("\x1b[H", t0, 3, 60);
  EXPECT_EQ(keys.View().summary_first, 0u);
  EXPECT_EQ(keys.OnKeys("\r", t0, 3, 60).go_to, std::nullopt);
  // The keypad's Enter and digits in application mode.
  EXPECT_EQ(keys.OnKeys("\x1bOr", t0, 3, 0).go_to, 1u);
  EXPECT_EQ(keys.OnKeys("\x1bOM", t0, 3, 0).go_to, keys.View().selected);
}

// A lone ESC waits the ESC delay for the rest of its sequence, and only then
// is it ESC alone; the overview is woken for it only while it waits, as for
// a number that may grow.
TEST(FleetViewKeysTest, OnlyAWaitingSequenceOrNumberSetsAWake) {
  const auto delay = std::chrono::milliseconds(40);
  const Clock::time_point t0{};
  OverviewKeys keys(delay);
  EXPECT_EQ(keys.NextWake(), std::nullopt);
  keys.OnKeys("j", t0, 30, 0);
  EXPECT_EQ(keys.NextWake(), std::nullopt);

  keys.OnKeys("\x1b", t0, 30, 0);
  EXPECT_EQ(keys.NextWake(), t0 + delay);
  keys.OnTime(t0 + delay / 2);
  EXPECT_EQ(keys.NextWake(), t0 + delay);
  keys.OnKeys("[B", t0 + delay / 2, 30, 0);  // in time: one Down
  EXPECT_EQ(keys.View().selected, 2u);
  EXPECT_EQ(keys.NextWake(), std::nullopt);

  keys.OnKeys("\x1b", t0, 30, 0);
  keys.OnTime(t0 + delay);
  EXPECT_EQ(keys.NextWake(), std::nullopt);
  keys.OnKeys("[B", t0 + delay, 30, 0);  // too late: '[' and 'B' are no Down
  EXPECT_EQ(keys.View().selected, 2u);

  keys.OnKeys("1", t0, 30, 0);
  EXPECT_EQ(keys.NextWake(), t0 + OverviewKeys::kDigitWait);
  keys.OnKeys("\x1b", t0 + delay, 30, 0);
  EXPECT_EQ(keys.NextWake(), t0 + 2 * delay);
  EXPECT_EQ(keys.OnTime(t0 + 2 * delay).go_to, std::nullopt);
  EXPECT_EQ(keys.NextWake(), t0 + OverviewKeys::kDigitWait);
  EXPECT_EQ(keys.OnTime(t0 + OverviewKeys::kDigitWait).go_to, 0u);
  EXPECT_EQ(keys.NextWake(), std::nullopt);
}

// However the selection got there, the highlighted row is inside the list
// and is the selected job's: its number, and the only '>' on the screen.
TEST(FleetViewRowsTest, TheSelectedRowStaysInsideTheVisibleList) {
  const Clock::time_point t0{};
  const FleetState state = ManyJobs(30);
  struct Row {
    std::string keys;
    std::size_t selected;
  };
  const Row rows[] = {
      {std::string(18, 'j'), 18},
      {std::string(19, 'j'), 19},
      {std::string(20, 'j'), 20},
      {std::string(40, 'j'), 29},
      {std::string(29, 'j') + std::string(19, 'k'), 10},
      {"\x1b[F\x1b[5~", 10},
      {"\x1b[6~\x1b[6~", 29},
      {"25", 24},
      {"\x1b[F" + std::string("3"), 2},
  };
  for (const Row& row : rows) {
    OverviewKeys keys;
    keys.OnKeys(row.keys, t0, state.runs.size(), 0);
    keys.OnTime(t0 + OverviewKeys::kDigitWait);
    EXPECT_EQ(keys.View().selected, row.selected) << row.keys;
    const std::vector<std::string> screen = OverviewRows(state, keys.View());
    const std::optional<std::size_t> highlighted = HighlightedRow(state, keys.View());
    ASSERT_TRUE(highlighted) << row.keys;
    ASSERT_GE(*highlighted, kListTop) << row.keys;
    ASSERT_LT(*highlighted, kListTop + kListRows) << row.keys;
    char number[32];
    std::snprintf(number, sizeof number, ">%2zu m-l%zu ", row.selected + 1, row.selected);
    EXPECT_TRUE(screen[*highlighted].starts_with(number)) << row.keys << "\n"
                                                          << screen[*highlighted];
    std::size_t marks = 0;
    for (const std::string& line : screen) marks += line.starts_with(">") ? 1 : 0;
    EXPECT_EQ(marks, 1u) << row.keys;
  }
}

// A queued job waits for an earlier one on its line only while that one has
// not ended.
TEST(FleetViewRowsTest, QueuedAfterAJobOnlyWhileItHasNotEnded) {
  struct Row {
    std::vector<JobRun> earlier;
    const char* state;  // of the last job, queued on line "x"
  };
  const Row rows[] = {
      {{AJobOn("x", Stage::kRunning)}, "queued after job 1 (same line)"},
      {{AJobOn("x", Stage::kQueued)}, "queued after job 1 (same line)"},
      {{AJobOn("x", Stage::kRunning, kDoneTitle)}, "queued after job 1 (same line)"},
      {{AJobOn("x", Stage::kEnded)}, "queued (at most 2 at once)"},
      {{AJobOn("y", Stage::kRunning)}, "queued (at most 2 at once)"},
      {{AJobOn("x", Stage::kEnded), AJobOn("x", Stage::kRunning)},
       "queued after job 2 (same line)"},
      {{AJobOn("x", Stage::kEnded), AJobOn("y", Stage::kRunning), AJobOn("x", Stage::kEnded)},
       "queued (at most 2 at once)"},
  };
  for (const Row& row : rows) {
    std::vector<JobRun> runs = row.earlier;
    runs.push_back(AJobOn("x", Stage::kQueued));
    const FleetState state = Fleet(runs);
    EXPECT_EQ(JobState(state, runs.size() - 1), row.state) << runs.size() << " jobs";
  }
}

// Job N runs in window N: a row names the job's own number, whatever tmux's
// index for the window was.
TEST(FleetViewRowsTest, AWaitingJobNamesTheWindowOfItsNumber) {
  std::vector<JobRun> runs;
  for (int i = 0; i < 6; ++i) runs.push_back(AJobOn("l" + std::to_string(i), Stage::kEnded));
  runs[3] = AJobOn("l3", Stage::kRunning, kDoneTitle);
  runs[3].window = 6;
  const FleetState state = Fleet(runs);
  EXPECT_EQ(JobState(state, 3), "waits for the operator, window 4");
  const std::vector<std::string> screen = OverviewRows(state, {});
  EXPECT_NE(screen[kListTop + 3].find("waits for the operator, window 4"), std::string::npos)
      << screen[kListTop + 3];
}

// After a cut a job's last known title still tells that it waits, as before
// the cut; one that was busy is cut off, its window going on.
TEST(FleetViewRowsTest, AfterACutAWaitingJobStillReadsAsWaiting) {
  struct Row {
    JobRun run;
    const char* before;
    const char* after;
  };
  const Row rows[] = {
      {AJobOn("x", Stage::kRunning, kDoneTitle), "waits for the operator, window 1",
       "waits for the operator, window 1"},
      {AJobOn("x", Stage::kRunning, kSendingTitle), "42% 1.2/2.9 KB 0:03 left",
       "cut off, window 1 goes on"},
      {AJobOn("x", Stage::kRunning), "starting", "cut off, window 1 goes on"},
      {AJobOn("x", Stage::kQueued), "queued (at most 2 at once)", "never started"},
  };
  for (const Row& row : rows) {
    FleetState state = Fleet({row.run});
    EXPECT_EQ(JobState(state, 0), row.before) << row.run.title;
    state.phase = FleetPhase::kCut;
    EXPECT_EQ(JobState(state, 0), row.after) << row.run.title;
  }
  // The cut fleet's screen, its summary, says so and where.
  FleetState state =
      Fleet({AJobOn("x", Stage::kRunning, kDoneTitle), AJobOn("y", Stage::kRunning, kSendingTitle)},
            FleetPhase::kCut);
  state.cause = "the scheduler was ended by SIGTERM";
  std::string screen;
  for (const std::string& line : OverviewRows(state, {})) screen += line + "\n";
  EXPECT_NE(screen.find("2 jobs: 2 cut off, 0 never started, 0 ended; 1 wait for the operator"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("job 1: waits for the operator, window 1"), std::string::npos) << screen;
  EXPECT_NE(screen.find("job 2: cut off, window 2 goes on"), std::string::npos) << screen;
}

// The overview's screen through kavendo's terminal writer: every character as
// the rows have it in either code page (× too, which 437 lacks), the selected
// row in reverse video, and only what changed sent again.
TEST(FleetViewScreenTest, TheTerminalShowsTheRowsAsTheyAre) {
  const std::vector<std::string> texts = {"terminal 70\u00d720; 80\u00d725 needed",
                                          "caf\u00e9 \u0416\u0443\u043a \u2192 ok",
                                          "wide \u6f22 and \u0301mark", std::string(90, 'x')};
  for (const int code_page : {437, 852}) {
    SCOPED_TRACE(code_page);
    OverviewScreen screen(pc::CodePageNumbered(code_page));
    std::vector<std::string> rows = texts;
    rows.resize(kOverviewHeight);
    ktest::VtScreen terminal(80, 25);
    terminal.Feed(screen.Show(rows, 2));
    EXPECT_EQ(terminal.RowTrimmed(1), texts[0]);
    EXPECT_EQ(terminal.RowTrimmed(2), texts[1]);
    // Drawn wider or narrower than a cell, they would shift the row.
    EXPECT_EQ(terminal.RowTrimmed(3), "wide ? and ?mark");
    EXPECT_EQ(terminal.RowTrimmed(4), std::string(80, 'x'));
    for (int row = 1; row <= 5; ++row) {
      const ktest::Cell cell = terminal.CellAt(1, row);
      const bool reverse = cell.fg == ktest::kBlack && cell.bg == ktest::kLightGrey;
      EXPECT_EQ(reverse, row == 3) << row;
    }
    EXPECT_TRUE(terminal.CellAt(80, 3).bg == ktest::kLightGrey);
    EXPECT_FALSE(terminal.CursorVisible());
    EXPECT_EQ(terminal.CursorRow(), 1);
    EXPECT_EQ(terminal.CursorCol(), 1);

    EXPECT_EQ(screen.Show(rows, 2), "");
    rows[1][0] = 'C';
    const std::string again(screen.Show(rows, 2));
    EXPECT_LT(again.size(), 20u) << again;
    terminal.Feed(again);
    EXPECT_EQ(terminal.RowTrimmed(2), "C" + texts[1].substr(1));
    terminal.Feed(screen.Show(rows, 1));
    EXPECT_EQ(terminal.CellAt(1, 2).bg, ktest::kLightGrey);
    EXPECT_NE(terminal.CellAt(1, 3).bg, ktest::kLightGrey);

    terminal.Feed(screen.HandBack());
    EXPECT_TRUE(terminal.CursorVisible());
    EXPECT_EQ(terminal.CursorRow(), 5);  // below the last row drawn
  }
}

// A terminal shorter than the screen (a window tmux sized to its client)
// still shows the hints, on its own last row, and the heading.
TEST(FleetViewScreenTest, AShorterTerminalKeepsTheHintsOnItsLastRow) {
  OverviewScreen screen(pc::CodePageNumbered(437));
  screen.SetSize(80, 24);
  std::vector<std::string> rows(kOverviewHeight);
  rows[0] = "heading";
  rows[22] = "the list's last row";
  rows.back() = "hints";
  ktest::VtScreen terminal(80, 24);
  terminal.Feed(screen.Show(rows, 22));
  EXPECT_EQ(terminal.RowTrimmed(1), "heading");
  EXPECT_EQ(terminal.RowTrimmed(23), "the list's last row");
  EXPECT_EQ(terminal.RowTrimmed(24), "hints");
  EXPECT_EQ(terminal.CellAt(1, 23).bg, ktest::kLightGrey);
}

// More characters than a code page has spare cells for: each row still reads
// as it is while it is shown, the rest as "?".
TEST(FleetViewScreenTest, ManyCharactersTheCodePageLacksStayRight) {
  OverviewScreen screen(pc::CodePageNumbered(437));
  ktest::VtScreen terminal(80, 25);
  std::string cyrillic;  // 32 letters, none in code page 437
  for (char32_t c = 0x410; c < 0x430; ++c) {
    cyrillic += static_cast<char>(0xC0 | (c >> 6));
    cyrillic += static_cast<char>(0x80 | (c & 0x3F));
  }
  std::vector<std::string> rows(kOverviewHeight);
  rows[0] = "terminal 70\u00d720";
  terminal.Feed(screen.Show(rows, std::nullopt));
  rows[0] = cyrillic;
  terminal.Feed(screen.Show(rows, std::nullopt));
  EXPECT_EQ(terminal.RowTrimmed(1), cyrillic);
  rows[1] = "\u00d7 \u0430";
  terminal.Feed(screen.Show(rows, std::nullopt));
  EXPECT_EQ(terminal.RowTrimmed(1), cyrillic);
  EXPECT_EQ(terminal.RowTrimmed(2), "? ?");
  rows[0] = "";
  terminal.Feed(screen.Show(rows, std::nullopt));
  EXPECT_EQ(terminal.RowTrimmed(1), "");
  EXPECT_EQ(terminal.RowTrimmed(2), "\u00d7 \u0430");
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// The state file replaced by a rename, a log line appended, either removed:
// each is told, and nothing else in the folder is.
TEST(FleetViewFileWatchTest, ChangesOfTheFilesWatchedAreToldAndNoOthers) {
  ktest::TempDir dir;
  const std::string state = dir.Str() + "/f.state";
  const std::string log = dir.Str() + "/f.log";
  dir.WriteFile("f.state", "one");
  dir.WriteFile("f.log", "");
  FileWatch watch;
  ASSERT_TRUE(watch.Add(state));
  EXPECT_FALSE(Readable(watch.Fd()));

  dir.WriteFile("f.state.new", "two");
  EXPECT_EQ(watch.Changed(), std::vector<std::string>{});
  std::filesystem::rename(dir.Path() / "f.state.new", state);
  EXPECT_TRUE(Readable(watch.Fd()));
  EXPECT_EQ(watch.Changed(), std::vector<std::string>{state});
  EXPECT_FALSE(Readable(watch.Fd()));

  dir.WriteFile("f.log", "a line\n");
  EXPECT_EQ(watch.Changed(), std::vector<std::string>{});
  ASSERT_TRUE(watch.Add(log));
  dir.WriteFile("f.log", "a line\n");
  EXPECT_EQ(watch.Changed(), std::vector<std::string>{log});

  std::filesystem::remove(state);
  EXPECT_EQ(watch.Changed(), std::vector<std::string>{state});
  std::filesystem::remove_all(dir.Path());
  std::vector<std::string> gone = watch.Changed();
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, (std::vector<std::string>{log, state}));
}

}  // namespace
}  // namespace fleet
