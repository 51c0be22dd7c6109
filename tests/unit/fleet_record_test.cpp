// A fleet's record read back: --summary of a state file, narrowed or not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/print_summary.h"
#include "record/shop_log.h"
#include "state/state.h"
#include "temp_files.h"

namespace fleet {
namespace {

JobRun AJob(const std::string& machine, const std::string& line, const std::string& log) {
  JobRun run;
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

}  // namespace
}  // namespace fleet
