// What a shop asks of the record: when each run ended, what is on each
// machine now, what to run again, which lines could not be read, and names
// cut where they can be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/jobs.h"
#include "modes.h"
#include "pc/text_escape.h"
#include "record/print_summary.h"
#include "record/shop_log.h"
#include "record/shown_text.h"
#include "record/summary.h"
#include "state/state.h"
#include "temp_files.h"
#include "view/overview_rows.h"

namespace fleet {
namespace {

std::string RunLine(const std::string& time, const std::string& machine, const std::string& archive,
                    const std::string& end, const std::string& more = "") {
  return time + " run=\"f1.1-00\" archive=\"" + archive + "\" port=COM2: machine=\"" + machine +
         "\" device=\"/dev/ttyUSB0\" sent=3/3 " + more + "duration=1.00s end=\"" + end +
         "\" transfer=" + (end == "completed" ? "completed" : "broken") + " status=0\n";
}

struct Printed {
  int status;
  std::string out;
};

Printed Summary(const std::string& path, const SummaryFilter& filter, bool latest = false) {
  ::testing::internal::CaptureStdout();
  const int status = PrintSummary(path, filter, latest);
  return {status, ::testing::internal::GetCapturedStdout()};
}

Printed Failed(const std::string& path, const SummaryFilter& filter) {
  ::testing::internal::CaptureStdout();
  const int status = PrintFailed(path, filter);
  return {status, ::testing::internal::GetCapturedStdout()};
}

// A day its month has not and an offset no zone has are refused as a 32nd
// day is, by the command line too (its usage, status 2).
TEST(ShopAnswersTest, SinceRefusesDaysAndOffsetsThatDoNotExist) {
  for (const char* wrong :
       {"2027-02-30", "2027-02-29", "2026-04-31", "2026-12-31T09:04:05+99:00",
        "2026-12-31T09:04:05+24:00", "2026-12-31T09:04:05-01:60", "2026-00-10"}) {
    EXPECT_EQ(SinceSeconds(wrong), std::nullopt) << wrong;
    std::string error;
    EXPECT_FALSE(ParseCommandLine({"--summary", "x", "--since", wrong}, error)) << wrong;
  }
  for (const char* right : {"2028-02-29", "2026-12-31T09:04:05+23:59", "2026-12-31"})
    EXPECT_NE(SinceSeconds(right), std::nullopt) << right;
}

// --since T takes a run that ended at T itself, in a log and in a fleet's state.
TEST(ShopAnswersTest, SinceTakesARunAtExactlyThatTime) {
  const std::string text = RunLine("2026-12-31T09:04:04+01:00", "m", "before.640", "completed") +
                           RunLine("2026-12-31T09:04:05+01:00", "m", "at.640", "completed") +
                           RunLine("2026-12-31T08:04:06Z", "m", "after.640", "completed");
  const SummaryFilter since{"", SinceSeconds("2026-12-31T09:04:05+01:00")};
  std::vector<std::string> archives;
  for (const SummaryRow& row : RowsOfLog(text, since)) archives.push_back(row.archive);
  EXPECT_EQ(archives, (std::vector<std::string>{"at.640", "after.640"}));

  FleetState fleet;
  fleet.phase = FleetPhase::kEnded;
  for (const char* line : {"2026-12-31T09:04:04+01:00 archive=\"before.640\" end=\"completed\"",
                           "2026-12-31T09:04:05+01:00 archive=\"at.640\" end=\"completed\""}) {
    JobRun run;
    run.stage = Stage::kEnded;
    run.log_line = line;
    run.log = ParseLogLine(line);
    fleet.runs.push_back(run);
  }
  const FleetState narrowed = NarrowedFleet(fleet, since);
  ASSERT_EQ(narrowed.runs.size(), 1u);
  EXPECT_EQ(narrowed.runs[0].log->Field("archive"), "at.640");
}

// Lines in the run log's form or with kavendo's tag that are no run's line
// are listed by number, and the status is 1; other programs' lines and blank
// ones are none of the reader's business.
TEST(ShopAnswersTest, LinesNotUnderstoodAreListedAndEndInStatusOne) {
  const std::string good = RunLine("2026-12-31T09:04:05+01:00", "m", "a.640", "completed");
  const std::string text =
      good +                                                                  // 1
      "2026-12-31T09:05:00+01:00 archive=\"cut.640 port=COM2: machine=\"m\n"  // 2: a cut run
      "Dec 31 09:06:00 station-a kavendo[7]: this is no run\n"                // 3
      "Dec 31 09:06:00 station-a sshd[9]: Accepted publickey for root\n"      // other program
      "2026-12-31T09:06:00.5+01:00 station-a cron[3]: job=1 done\n"           // other program
      "\n"                                                                    // blank
      "2026-12-31T09:07:00+01:00\n"                                           // 7: time alone
      "hello, world\n"                                                        // no form
      + good;                                                                 // 9
  // A line cut short (no status at its end) is a run's, listed as cut.
  const LogRows read = ReadLog(text, {});
  ASSERT_EQ(read.rows.size(), 3u);
  EXPECT_EQ(read.rows[1].end, "line cut");
  EXPECT_EQ(read.not_understood, (std::vector<std::size_t>{3, 7}));
  EXPECT_EQ(NotUnderstoodText("runs.log", read.not_understood),
            "2 lines not understood: runs.log:3, runs.log:7");

  ktest::TempDir dir;
  const Printed log = Summary(dir.WriteFile("runs.log", text).string(), {});
  EXPECT_EQ(log.status, 1) << log.out;
  EXPECT_NE(log.out.find("3 runs: 2 completed, 1 not\n2 lines not understood: "), std::string::npos)
      << log.out;
  EXPECT_EQ(Summary(dir.WriteFile("clean.log", good + good).string(), {}).status, 0);

  // A state file's run whose log line reads as none is named by its record.
  FleetState fleet;
  fleet.plan.session = "s";
  fleet.plan.log = dir.Str() + "/none.log";
  Job job;
  job.machine = job.line = job.line_key = job.port = "COM2:";
  job.archive = "a.640";
  job.line_number = 1;
  fleet.plan.jobs = {job, job};
  fleet = NewFleet(fleet.plan, {});
  fleet.phase = FleetPhase::kEnded;
  for (JobRun& run : fleet.runs) run.stage = Stage::kEnded;
  fleet.runs[0].log_line = good.substr(0, good.size() - 1);
  fleet.runs[1].log_line = "2026-12-31T09:05:00+01:00 archive=\"cut.640";
  const std::string state_text = StateText(fleet);
  const std::string state = dir.WriteFile("f.state", state_text).string();
  std::size_t record = 0;
  for (std::size_t at = 0, n = 1; at < state_text.size(); at = state_text.find('\n', at) + 1, ++n)
    if (state_text.compare(at, 6, "run\t1\t") == 0) record = n;
  const Printed of_state = Summary(state, {});
  EXPECT_EQ(of_state.status, 1) << of_state.out;
  EXPECT_NE(of_state.out.find("1 line not understood: " + state + ":" + std::to_string(record)),
            std::string::npos)
      << of_state.out;
}

// Each run is dated by its line; completed runs whose echoes differed are
// counted apart; --latest gives each machine its latest completed upload,
// with its station where the file holds several.
TEST(ShopAnswersTest, RunsAreDatedAndEachMachinesLatestUploadIsFound) {
  const std::string text =
      "Dec 31 09:00:00 station-a kavendo[1]: " +
      RunLine("2026-12-31T09:00:00+01:00", "mill-3", "old.640", "completed", "sha256=aa ") +
      "Dec 31 10:00:00 station-b kavendo[2]: " +
      RunLine("2026-12-31T10:00:00+01:00", "mill-3", "new.640", "completed",
              "sha256=bb echo_mismatches=2 ") +
      "Dec 31 11:00:00 station-a kavendo[3]: " +
      RunLine("2026-12-31T11:00:00+01:00", "mill-3", "broken.640", "break", "sha256=cc ") +
      "Dec 31 08:00:00 station-a kavendo[4]: " +
      RunLine("2026-12-31T08:00:00+01:00", "lathe", "l.640", "completed", "sha256=dd ");
  const LogRows read = ReadLog(text, {});
  const std::string table = SummaryTable(read.rows, 0, read.several_hosts);
  EXPECT_NE(table.find("2  station-b  2026-12-31 10:00:00  mill-3"), std::string::npos) << table;
  EXPECT_NE(table.find("\n4 runs: 3 completed, 1 of them with echo mismatches, 1 not\n"),
            std::string::npos)
      << table;

  ktest::TempDir dir;
  const std::string path = dir.WriteFile("system.log", text).string();
  const Printed latest = Summary(path, {}, true);
  EXPECT_EQ(latest.status, 0);
  EXPECT_EQ(latest.out,
            "#  machine  host       when                 archive  sha256\n"
            "1  mill-3   station-b  2026-12-31 10:00:00  new.640  bb\n"
            "2  lathe    station-a  2026-12-31 08:00:00  l.640    dd\n"
            "2 machines with a completed upload\n");
  // The host stays where the file holds several stations, however narrowed.
  const Printed lathe = Summary(path, {"lathe", {}});
  EXPECT_TRUE(lathe.out.starts_with("#  host       when")) << lathe.out;
}

// --failed writes a job file to run again: of a state, every job that did
// not complete (never started too), relative paths kept to the job file's
// folder; of a log narrowed to a fleet's stem, its runs that did not
// complete, with the word that never-started jobs are not in a log.
TEST(ShopAnswersTest, FailedJobsMakeAJobFileToRunAgain) {
  ktest::TempDir dir;
  Plan plan;
  plan.session = "s";
  plan.folder = "/shop/monday";
  plan.log = dir.Str() + "/runs.log";
  plan.job_file = "monday.jobs";
  for (const char* archive : {"done.640", "broke.640", "lot/never.640", "/abs/a b.640"}) {
    Job job;
    job.machine = job.line = job.line_key = "mill-3";
    job.port = "COM2:";
    job.archive = archive;
    job.line_number = static_cast<int>(plan.jobs.size()) + 1;
    plan.jobs.push_back(job);
  }
  FleetState fleet = NewFleet(plan, {});
  fleet.phase = FleetPhase::kCut;
  fleet.cause = "the tmux server ended";
  const std::string stem = fleet.runs[0].run_id.substr(0, fleet.runs[0].run_id.find('.'));
  ASSERT_EQ(stem.size(), 8u) << fleet.runs[0].run_id;
  auto ended = [&](std::size_t i, const std::string& end) {
    const std::string line = "2026-12-31T09:00:00+01:00 run=\"" + fleet.runs[i].run_id +
                             "\" archive=\"" + fleet.runs[i].job.archive +
                             "\" port=COM2: machine=\"mill-3\" device=\"/dev/ttyUSB0\" end=\"" +
                             end + "\" transfer=" + (end == "completed" ? "completed" : "broken") +
                             " status=0";
    fleet.runs[i].stage = Stage::kEnded;
    fleet.runs[i].log_line = line;
    fleet.runs[i].log = ParseLogLine(line);
    return line + "\n";
  };
  const std::string log =
      ended(0, "completed") + ended(1, "break") +
      RunLine("2026-12-31T09:01:00+01:00", "mill-3", "other-fleet.640", "break");
  dir.WriteFile("runs.log", log);
  const std::string state = dir.WriteFile("f.state", StateText(fleet)).string();

  const Printed of_state = Failed(state, {});
  EXPECT_EQ(of_state.status, 0);
  EXPECT_EQ(of_state.out,
            "# the jobs of monday.jobs not completed\n"
            "mill-3 /shop/monday/broke.640\n"
            "mill-3 /shop/monday/lot/never.640\n"
            "# not held by a job file: mill-3 /abs/a b.640\n");
  const JobList again = ParseJobFile(of_state.out);
  EXPECT_TRUE(again.errors.empty());
  EXPECT_EQ(again.jobs.size(), 2u);

  SummaryFilter of_fleet;
  of_fleet.run = stem;
  const Printed of_log = Failed(plan.log, of_fleet);
  EXPECT_EQ(of_log.status, 0);
  EXPECT_NE(of_log.out.find("# jobs never started are not in a log"), std::string::npos)
      << of_log.out;
  EXPECT_NE(of_log.out.find("\nmill-3 broke.640\n"), std::string::npos) << of_log.out;
  EXPECT_EQ(of_log.out.find("done.640"), std::string::npos) << of_log.out;
  EXPECT_EQ(of_log.out.find("other-fleet.640"), std::string::npos) << of_log.out;
  // A log not narrowed to a fleet or a time is refused: its whole past.
  EXPECT_EQ(Failed(plan.log, {}).status, 2);

  // The fleet's final summary names the command for it.
  EXPECT_NE(FleetSummaryText(fleet).find("kavendo-fleet --failed " + plan.log + " --run " + stem +
                                         " > again.jobs"),
            std::string::npos)
      << FleetSummaryText(fleet);
}

// A name with a bidirectional control is cut between its escapes, never
// inside one, in the summary's columns and the overview's rows.
TEST(ShopAnswersTest, NamesAreCutBetweenEscapes) {
  const std::string raw = "invoice\u202Egnp.exe";
  const std::string shown = pc::EscapedText(raw);  // invoice\xE2\x80\xAEgnp.exe
  EXPECT_EQ(ShownTail(shown, 11), "~gnp.exe");
  EXPECT_EQ(ShownTail(shown, 13), "~\\xAEgnp.exe");
  EXPECT_EQ(ShownHead(shown, 10), "invoice~");
  EXPECT_EQ(ShownHead("a\\\\b", 2), "a~");

  FleetState fleet;
  fleet.phase = FleetPhase::kEnded;
  fleet.plan.session = "s";
  JobRun run;
  run.job.machine = run.job.line = run.job.line_key = "mill-3";
  run.job.archive = raw;
  run.stage = Stage::kEnded;
  run.log_line = "2026-12-31T09:00:00+01:00 archive=\"" + shown + "\" end=\"completed\"";
  run.log = ParseLogLine(run.log_line);
  fleet.runs = {run};
  std::string screen;
  for (const std::string& row : SummaryLines(fleet)) screen += row + "\n";
  fleet.runs[0].stage = Stage::kRunning;
  for (const std::string& row : OverviewRows(fleet, {})) screen += row + "\n";
  EXPECT_NE(screen.find("~gnp.exe"), std::string::npos) << screen;
  for (const char* half : {"~xAE", "~AE", "~E", "~\\x8", "~x80"})
    EXPECT_EQ(screen.find(half), std::string::npos) << half << "\n" << screen;
}

}  // namespace
}  // namespace fleet
