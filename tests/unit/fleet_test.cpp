// The fleet's parts that need no tmux: the job file, which jobs share a line,
// which may start, the log lines and titles read back, the summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "jobs.h"
#include "run_log.h"
#include "scheduler.h"
#include "summary.h"
#include "temp_files.h"

namespace fleet {
namespace {

TEST(FleetJobFileTest, JobsAndErrorsKeepTheirLineNumbers) {
  const JobList list = ParseJobFile(
      "# monday\n"
      "\n"
      "COM2:   a.640   # first\n"
      "  rfc2217://h:4001\tb.640\r\n"
      "COM3:\n"
      "COM1: c.640 extra\n"
      "   # only a comment\n"
      "/dev/ttyUSB0 d.640");
  ASSERT_EQ(list.jobs.size(), 3u);
  EXPECT_EQ(list.jobs[0].line_number, 3);
  EXPECT_EQ(list.jobs[0].machine, "COM2:");
  EXPECT_EQ(list.jobs[0].archive, "a.640");
  EXPECT_EQ(list.jobs[1].line_number, 4);
  EXPECT_EQ(list.jobs[1].archive, "b.640");  // no CR kept from a DOS line end
  EXPECT_EQ(list.jobs[2].line_number, 8);
  ASSERT_EQ(list.errors.size(), 2u);
  EXPECT_EQ(list.errors[0].line_number, 5);
  EXPECT_NE(list.errors[0].message.find("no archive"), std::string::npos);
  EXPECT_EQ(list.errors[1].line_number, 6);
  EXPECT_NE(list.errors[1].message.find("extra"), std::string::npos);

  EXPECT_EQ(ParseJobFile("# nothing\n\n").errors.size(), 1u);
}

TEST(FleetJobFileTest, MachinesResolveToAPortAndALine) {
  pc::Settings settings;
  settings.com_lines[0] = "/dev/pts/3";
  settings.com_line_origins[0].kind = pc::SettingOrigin::Kind::Environment;
  settings.com_lines[1] = "rfc2217://10.0.0.7:4001";
  settings.com_line_origins[1].kind = pc::SettingOrigin::Kind::File;
  settings.com_names[2] = "mill-3";
  JobList list = ParseJobFile(
      "com2: a\n"
      "COM1: b\n"
      "tcp://10.0.0.8:4002 c\n"
      "/dev/pts/9 d\n"
      "mill-3 e\n"
      "COM5: f\n"
      "mill-4 g\n");
  ResolveJobs(list, settings, "/jobs");
  ASSERT_EQ(list.jobs.size(), 7u);
  struct Want {
    const char* port;
    const char* line;
  };
  // A line given directly runs on the first port the settings leave alone.
  const Want want[] = {{"COM2:", "rfc2217://10.0.0.7:4001"},
                       {"COM1:", "/dev/pts/3"},
                       {"COM4:", "tcp://10.0.0.8:4002"},
                       {"COM4:", "/dev/pts/9"},
                       {"COM3:", "/dev/ttyS2"}};
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(list.jobs[i].port, want[i].port) << i;
    EXPECT_EQ(list.jobs[i].line, want[i].line) << i;
  }
  ASSERT_EQ(list.errors.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(list.errors[i].line_number, static_cast<int>(6 + i));
    EXPECT_NE(list.errors[i].message.find("unknown machine"), std::string::npos);
  }
}

TEST(FleetJobFileTest, ALineIsOneLineUnderEveryName) {
  ktest::TempDir dir;
  const std::string device = dir.WriteFile("dev/ttyUSB0", "").string();
  std::filesystem::create_directories(dir.Path() / "by-id");
  std::filesystem::create_symlink(device, dir.Path() / "by-id/usb-FTDI-A1");
  const std::string folder = dir.Str();
  EXPECT_EQ(LineKey(device, folder), LineKey(folder + "/by-id/usb-FTDI-A1", folder));
  EXPECT_EQ(LineKey(device, folder), LineKey("by-id/../dev/ttyUSB0", folder));
  EXPECT_NE(LineKey(device, folder), LineKey(folder + "/dev/ttyUSB1", folder));
  EXPECT_EQ(LineKey("/no/such/../tty", folder), LineKey("/no/tty", folder));

  EXPECT_EQ(LineKey("rfc2217://Server:4001", folder), LineKey("tcp://server:4001", folder));
  EXPECT_NE(LineKey("tcp://server:4001", folder), LineKey("tcp://server:4002", folder));
  EXPECT_NE(LineKey("tcp://server:4001", folder), LineKey("tcp://other:4001", folder));
}

TEST(FleetSchedulerTest, JobsStartByLineAndLimit) {
  struct Row {
    std::vector<std::pair<Stage, const char*>> jobs;  // stage and line
    int max;
    std::vector<std::size_t> start;
  };
  const Stage q = Stage::kQueued, r = Stage::kRunning, e = Stage::kEnded;
  const Row rows[] = {
      {{{q, "a"}, {q, "b"}, {q, "c"}}, 0, {0, 1, 2}},
      {{{q, "a"}, {q, "a"}, {q, "b"}}, 0, {0, 2}},
      {{{r, "a"}, {q, "a"}, {q, "b"}}, 0, {2}},
      {{{e, "a"}, {q, "a"}, {q, "a"}}, 0, {1}},
      {{{q, "a"}, {q, "b"}, {q, "c"}}, 2, {0, 1}},
      {{{r, "a"}, {q, "b"}, {q, "c"}}, 2, {1}},
      {{{r, "a"}, {r, "b"}, {q, "c"}}, 2, {}},
      {{{e, "a"}, {r, "b"}, {q, "b"}, {q, "c"}}, 2, {3}},
  };
  for (const Row& row : rows) {
    std::vector<JobRun> runs;
    for (const auto& [stage, line] : row.jobs) {
      JobRun run;
      run.stage = stage;
      run.job.line_key = line;
      runs.push_back(run);
    }
    EXPECT_EQ(JobsToStart(runs, row.max), row.start) << "row " << (&row - rows);
  }
}

TEST(FleetRunLogTest, FieldsAreReadByNameWithQuotesUndone) {
  const auto entry = ParseLogLine(
      "2026-12-22T10:04:05+01:00 archive=\"a \\\"b\\\" c\\x07.640\" port=COM2: "
      "device=\"/dev/ttyUSB0\" sent=2900/2900 duration=6.31s end=\"no end mark\" status=1 "
      "sha256=ab12 echo_mismatches=3\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->time, "2026-12-22T10:04:05+01:00");
  EXPECT_EQ(entry->Field("archive"), "a \"b\" c\\x07.640");
  EXPECT_EQ(entry->Field("port"), "COM2:");
  EXPECT_EQ(entry->Field("end"), "no end mark");
  EXPECT_EQ(entry->Field("status"), "1");
  EXPECT_FALSE(entry->Has("machine"));

  const SummaryRow row = RowFromEntry(*entry);
  EXPECT_EQ(row.machine, "/dev/ttyUSB0");
  EXPECT_EQ(row.sent, "2900/2900");
  const std::vector<std::pair<std::string, std::string>> extras = {{"echo_mismatches", "3"},
                                                                   {"sha256", "ab12"}};
  EXPECT_EQ(row.extras, extras);
  EXPECT_EQ(RowFromEntry(*entry, "mill-3").machine, "mill-3");
  const auto named = ParseLogLine("t machine=\"mill-3\" device=\"/dev/x\" end=\"completed\"");
  ASSERT_TRUE(named);
  EXPECT_EQ(RowFromEntry(*named).machine, "mill-3");
}

TEST(FleetRunLogTest, OnlyCompleteLinesAreReadAndEachOnce) {
  ktest::TempDir dir;
  const std::string log = dir.WriteFile("log", "t end=\"completed\"\nt end=\"br").string();
  std::int64_t offset = 0;
  std::vector<LogEntry> first = ReadNewEntries(log, offset);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(ReadNewEntries(log, offset).size(), 0u);
  std::ofstream(log, std::ios::app) << "eak\"\nnot a line\n";
  std::vector<LogEntry> second = ReadNewEntries(log, offset);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].Field("end"), "break");
  EXPECT_EQ(ReadNewEntries(dir.Str() + "/missing", offset).size(), 0u);
}

TEST(FleetSummaryTest, TitlesGiveTheProgressAfterTheArchiveName) {
  struct Row {
    const char* title;
    const char* archive;
    const char* progress;
    bool waits;
  };
  const Row rows[] = {
      {"kavendo COM2: a.640 42% 1.2/2.9 KB 461 B/s 0:03 left", "a.640",
       "42% 1.2/2.9 KB 461 B/s 0:03 left", false},
      {"kavendo COM2: a.640 waiting for the device", "dir/a.640", "waiting for the device", false},
      {"kavendo COM2: a.640 done 2.9 KB", "c:\\jobs\\a.640", "done 2.9 KB", true},
      {"kavendo COM2: a.640 break at 0.1/2.9 KB", "a.640", "break at 0.1/2.9 KB", true},
      {"kavendo COM2: a.640 no end mark (EOT) after 2.9 KB", "a.640",
       "no end mark (EOT) after 2.9 KB", true},
      {"kavendo mill-3 (COM2:) a.640 closing handshake 2.9/2.9 KB", "a.640",
       "closing handshake 2.9/2.9 KB", false},
      {"kavendo COM2: a.640", "a.640", "", false},
      {"kavendo COM2: a\\x1B.640 done 1 KB", "a\x1b.640", "done 1 KB", true},
      {"vm", "a.640", "", false},
  };
  for (const Row& row : rows) {
    const std::string progress = TitleProgress(row.title, row.archive);
    EXPECT_EQ(progress, row.progress) << row.title;
    EXPECT_EQ(WaitsForOperator(progress), row.waits) << row.title;
  }
}

TEST(FleetSummaryTest, EveryRunMustCompleteAndNarrowTablesAreCut) {
  const SummaryRow done{"COM2:",     "a.640",
                        "5/5",       "1.00s",
                        "completed", {{"echo_mismatches", "2"}, {"sha256", "0123456789abcdef"}}};
  const SummaryRow broke{"a-very-long-machine-name", "b.640", "1/5", "2.00s", "break", {}};
  EXPECT_EQ(SummaryStatus({done, done}), 0);
  EXPECT_EQ(SummaryStatus({done, broke}), 1);
  EXPECT_EQ(SummaryStatus({}), 1);

  const std::string wide = SummaryTable({done, broke});
  EXPECT_NE(wide.find("a-very-long-machine-name"), std::string::npos);
  EXPECT_NE(wide.find("completed  echo_mismatches=2 sha256=0123456789abcdef\n"), std::string::npos)
      << wide;
  EXPECT_NE(wide.find("2 runs: 1 completed, 1 not"), std::string::npos);
  const std::string narrow = SummaryTable({done, broke}, 80);
  EXPECT_NE(narrow.find("completed  echo=2 sha256=0123456~\n"), std::string::npos) << narrow;
  std::size_t at = 0;
  while (at < narrow.size()) {
    const std::size_t end = narrow.find('\n', at);
    EXPECT_LE(end - at, 80u) << narrow;
    at = end + 1;
  }
  EXPECT_NE(narrow.find("~achine-name"), std::string::npos) << narrow;
}

}  // namespace
}  // namespace fleet
