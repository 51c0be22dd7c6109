// A fleet's record read back: which log line is a job's, which state file
// --attach takes, and --summary of a state file, narrowed or not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "record/print_summary.h"
#include "record/shop_log.h"
#include "run/attach.h"
#include "run/report_socket.h"
#include "run/scheduler.h"
#include "state/state.h"
#include "state/state_folder.h"
#include "temp_files.h"

namespace fleet {
namespace {

namespace fs = std::filesystem;

LogLine Line(const std::string& text) {
  return {text, *ParseLogLine(text)};
}

// A run's line is the one with its whole id: not one whose id merely starts
// or ends like it, nor one without an id.
TEST(FleetRecordTest, OnlyARunsWholeIdClaimsALogLine) {
  struct Row {
    std::string line;
    int claimed_by;  // the job's index, -1 for none
  };
  const Row rows[] = {
      {"t run=\"1-aa-retry\" end=\"completed\"", 1},
      {"t run=\"1-aa\" end=\"completed\"", 0},
      {"t run=\"1-a\" end=\"completed\"", -1},
      {"t run=\"x1-aa\" end=\"completed\"", -1},
      {"t end=\"completed\"", -1},
      {"t run=\"\" end=\"completed\"", -1},
  };
  for (const Row& row : rows) {
    std::vector<JobRun> runs(2);
    runs[0].run_id = "1-aa";
    runs[1].run_id = "1-aa-retry";
    for (JobRun& run : runs) run.stage = Stage::kRunning;
    LogLine line = Line(row.line);
    EXPECT_EQ(ClaimLogLine(runs, line), row.claimed_by >= 0) << row.line;
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(runs[i].log.has_value(), i == row.claimed_by) << row.line << ", job " << i;
  }
  JobRun no_id;
  EXPECT_FALSE(IsRunsLine(*ParseLogLine("t run=\"\" end=\"completed\""), no_id));
}

// --attach SESSION takes the state last written of that session on its own
// tmux server, never an older one nor another server's of the same name.
StateFolder Folder(const ktest::TempDir& dir) {
  std::string error;
  std::optional<StateFolder> folder = StateFolder::Open(dir.Str(), StateFolder::kRefuse, error);
  EXPECT_TRUE(folder) << error;
  return std::move(*folder);
}

TEST(FleetRecordTest, AttachFindsTheNewestStateOfItsSessionOnItsServer) {
  ktest::TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  auto state = [&](const std::string& name, const std::string& session, const std::string& socket,
                   int seconds_ago) {
    Plan plan;
    plan.session = session;
    plan.socket = socket;
    plan.jobs = {{1, "COM2:", "a.640", "COM2:", "/dev/ttyUSB2", "/dev/ttyUSB2"}};
    const std::string path = dir.Str() + "/" + name;
    EXPECT_TRUE(WriteState(Folder(dir), name, NewFleet(plan, {})));
    fs::last_write_time(path, now - std::chrono::seconds(seconds_ago));
    return path;
  };
  state("old.state", "night", "a", 20);
  const std::string newest = state("new.state", "night", "a", 10);
  state("other-server.state", "night", "b", 0);
  const std::string default_server = state("default-server.state", "night", "", 5);
  state("other-session.state", "night-2", "a", 0);
  state("not-a-state.state.new", "night", "a", 0);

  EXPECT_EQ(FindStateFile(dir.Str(), "a", "night"), newest);
  EXPECT_EQ(FindStateFile(dir.Str(), "", "night"), default_server);
  EXPECT_EQ(FindStateFile(dir.Str(), "c", "night"), std::nullopt);
  EXPECT_EQ(FindStateFile(dir.Str(), "a", "nigh"), std::nullopt);
}

JobRun AJob(const std::string& machine, const std::string& line, const std::string& log) {
  JobRun run;
  run.job.line_number = 1;
  run.job.port = "COM2:";
  run.job.machine = machine;
  run.job.archive = "a.640";
  run.job.line = line;
  run.job.line_key = line;
  run.stage = log.empty() ? Stage::kQueued : Stage::kEnded;
  if (!log.empty()) {
    run.log_line = log;
    run.log = ParseLogLine(log);
  }
  return run;
}

// --machine and --since narrow a state file's jobs as they narrow a log's
// runs: the rows shown, and the count and status of those alone. A job with
// no log line yet is of this fleet, whatever --since says.
TEST(FleetRecordTest, ASummaryOfAStateIsNarrowedLikeALogs) {
  FleetState fleet;
  fleet.phase = FleetPhase::kEnded;
  fleet.runs = {
      AJob("mill-3", "/dev/ttyUSB3",
           "2026-12-20T10:00:00Z archive=\"a.640\" machine=\"mill-3\" end=\"completed\""),
      // Named by its port in the job file, by its machine in its log line.
      AJob("COM2:", "/dev/ttyUSB2",
           "2026-12-23T10:00:00Z archive=\"b.640\" machine=\"lathe\" end=\"completed\""),
      AJob("mill-4", "/dev/ttyUSB4",
           "2026-12-23T11:00:00Z archive=\"c.640\" machine=\"mill-4\" end=\"break\""),
      AJob("/dev/ttyUSB5", "/dev/ttyUSB5",
           "2026-12-23T12:00:00Z archive=\"d.640\" device=\"/dev/ttyUSB5\" end=\"completed\""),
  };
  struct Row {
    std::string machine;
    std::string since;
    std::vector<std::string> archives;  // the rows shown, in order
    std::string count;
    int status;
  };
  const Row rows[] = {
      {"", "", {"a.640", "b.640", "c.640", "d.640"}, "4 runs: 3 completed, 1 not", 1},
      {"mill-3", "", {"a.640"}, "1 run: 1 completed", 0},
      {"lathe", "", {"b.640"}, "1 run: 1 completed", 0},
      {"COM2:", "", {"b.640"}, "1 run: 1 completed", 0},
      {"mill-4", "", {"c.640"}, "1 run: 0 completed, 1 not", 1},
      {"/dev/ttyUSB5", "", {"d.640"}, "1 run: 1 completed", 0},
      {"", "2026-12-23", {"b.640", "c.640", "d.640"}, "3 runs: 2 completed, 1 not", 1},
      {"", "2026-12-23T10:30:00Z", {"c.640", "d.640"}, "2 runs: 1 completed, 1 not", 1},
      {"mill-3", "2026-12-23", {}, "0 runs: 0 completed", 1},
  };
  for (const Row& row : rows) {
    SummaryFilter filter{row.machine, std::nullopt};
    if (!row.since.empty()) filter.since = SinceSeconds(row.since);
    const FleetSummary summary = SummaryOfState(fleet, filter);
    const std::string what = row.machine + " " + row.since;
    std::vector<std::string> shown;
    for (const char* archive : {"a.640", "b.640", "c.640", "d.640"})
      if (summary.text.find(archive) != std::string::npos) shown.push_back(archive);
    EXPECT_EQ(shown, row.archives) << what << "\n" << summary.text;
    EXPECT_NE(summary.text.find("\n" + row.count + "\n"), std::string::npos) << what << "\n"
                                                                             << summary.text;
    EXPECT_EQ(summary.status, row.status) << what;
  }

  // Cut short: the jobs left are named among the rows shown, and kept
  // whatever the time.
  fleet.phase = FleetPhase::kCut;
  fleet.cause = "the tmux server ended";
  fleet.runs.push_back(AJob("mill-3", "/dev/ttyUSB3", ""));
  const FleetSummary cut = SummaryOfState(fleet, {"mill-3", SinceSeconds("2026-12-22")});
  EXPECT_NE(cut.text.find("1 run: 0 completed, 1 not\n"
                          "the scheduling was cut short: the tmux server ended\n"
                          "never started: job 1\n"),
            std::string::npos)
      << cut.text;
  EXPECT_EQ(cut.status, 1);
}

// A fleet whose scheduler still runs is not over: its summary so far ends
// with status 1 though every job has completed; once over, 0.
TEST(FleetRecordTest, TheSummaryOfAFleetStillRunningEndsWithStatusOne) {
  ktest::TempDir dir;
  FleetState fleet;
  fleet.plan.session = "night";
  fleet.plan.log = dir.Str() + "/runs.log";
  fleet.runs = {AJob("COM2:", "/dev/ttyUSB2", "t archive=\"a.640\" end=\"completed\"")};
  fleet.plan.jobs = {fleet.runs[0].job};
  fleet.scheduler_pid = getpid();
  const std::string path = dir.Str() + "/f.state";
  // Its owner stands: it answers at its socket.
  std::string error;
  const pc::UniqueFd owner = ListenAt(SocketPath(path), error);
  ASSERT_TRUE(owner) << error;
  for (const FleetPhase phase : {FleetPhase::kStarting, FleetPhase::kRunning, FleetPhase::kEnded}) {
    fleet.phase = phase;
    ASSERT_TRUE(WriteState(Folder(dir), "f.state", fleet));
    ::testing::internal::CaptureStdout();
    const int status = PrintSummary(path, {});
    const std::string shown = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, phase == FleetPhase::kEnded ? 0 : 1) << static_cast<int>(phase);
    EXPECT_NE(shown.find("1 run: 1 completed"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace fleet
