// The fleet's parts that need no tmux: the job file, which jobs share a line,
// which may start, the log lines and titles read back, the summary.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "jobs/jobs.h"
#include "pc/record/run_format.h"
#include "record/run_log.h"
#include "record/summary.h"
#include "run/scheduler.h"
#include "state/state.h"
#include "temp_files.h"
#include "view/overview.h"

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

  // A file with no job in it is an error of its own, though no line of it is wrong.
  EXPECT_EQ(ParseJobFile("# nothing\n\n").errors.size(), 1u);
}

// Parsing only splits the lines; ResolveJobs then fills in `port` and `line` from the settings and
// adds an error for a machine it does not know.
TEST(FleetJobFileTest, MachinesResolveToAPortAndALine) {
  pc::Settings settings;
  // Index 0 is COM1:, so COM1: and COM2: have lines here and COM3: has only a name. That leaves
  // COM4: as the first port free for a line given directly.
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
  // Jobs whose machine is unknown stay in the list, so a caller must look at `errors` before using
  // it. `want` below covers only the first five.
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

// JobsToStart compares line keys to keep two jobs off one line, so two spellings of one device
// must give the same key and two devices different ones.
TEST(FleetJobFileTest, ALineIsOneLineUnderEveryName) {
  ktest::TempDir dir;
  const std::string device = dir.WriteFile("dev/ttyUSB0", "").string();
  std::filesystem::create_directories(dir.Path() / "by-id");
  std::filesystem::create_symlink(device, dir.Path() / "by-id/usb-FTDI-A1");
  const std::string folder = dir.Str();
  EXPECT_EQ(LineKey(device, folder), LineKey(folder + "/by-id/usb-FTDI-A1", folder));
  // A relative path is taken from the folder given as the second argument.
  EXPECT_EQ(LineKey(device, folder), LineKey("by-id/../dev/ttyUSB0", folder));
  EXPECT_NE(LineKey(device, folder), LineKey(folder + "/dev/ttyUSB1", folder));
  // Neither path exists, so there is nothing on disk to resolve; the ".." is still worked out and
  // both become /no/tty.
  EXPECT_EQ(LineKey("/no/such/../tty", folder), LineKey("/no/tty", folder));

  // The scheme and the case of the host name make no difference to the key; the host and the port
  // number do.
  EXPECT_EQ(LineKey("rfc2217://Server:4001", folder), LineKey("tcp://server:4001", folder));
  EXPECT_NE(LineKey("tcp://server:4001", folder), LineKey("tcp://server:4002", folder));
  EXPECT_NE(LineKey("tcp://server:4001", folder), LineKey("tcp://other:4001", folder));
}

// A queued job may start if no running or earlier chosen job has its line and the limit leaves
// room. The result holds places in the list, in its order.
TEST(FleetSchedulerTest, JobsStartByLineAndLimit) {
  struct Row {
    std::vector<std::pair<Stage, const char*>> jobs;  // stage and line
    // 0 means no limit.
    int max;
    std::vector<std::size_t> start;
  };
  const Stage q = Stage::kQueued, r = Stage::kRunning, e = Stage::kEnded;
  // In the last row job 0 has ended and takes no room, job 1 runs on "b" and takes one of the two
  // places, job 2 wants "b" too and waits, and job 3 gets the place left: {3}. A waiting job does
  // not hold up those behind it.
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
  // The quotes escaped inside the archive name are undone on reading, but \x07 stays as its four
  // characters, so a control character does not come back to life from the log.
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
  // With no machine field the device stands in for it; a name passed as the second argument is
  // used instead, and a machine field in the line goes before the device.
  EXPECT_EQ(row.machine, "/dev/ttyUSB0");
  EXPECT_EQ(row.sent, "2900/2900");
  EXPECT_EQ(row.echo, "3");
  // The echo count has a column of its own, so it is not repeated among the extras.
  const std::vector<std::pair<std::string, std::string>> extras = {{"sha256", "ab12"}};
  EXPECT_EQ(row.extras, extras);
  EXPECT_EQ(RowFromEntry(*entry, "mill-3").machine, "mill-3");
  const auto named = ParseLogLine("t machine=\"mill-3\" device=\"/dev/x\" end=\"completed\"");
  ASSERT_TRUE(named);
  EXPECT_EQ(RowFromEntry(*named).machine, "mill-3");
}

// Only complete lines, each once; a log rotated (another file in its place) or
// truncated is read from its start again; a FIFO in its place is not waited on.
TEST(FleetRunLogTest, OnlyCompleteLinesAreReadAndEachOnce) {
  ktest::TempDir dir;
  // The second line is cut in the middle of a value and has no newline, as when a run is still
  // writing it.
  const std::string log = dir.WriteFile("log", "t end=\"completed\"\nt end=\"br").string();
  LogPosition at;
  std::vector<LogLine> first = ReadNewEntries(log, at);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].text, "t end=\"completed\"");
  // Nothing is returned for the half line, and the position must stay at its start: moved to the
  // end of the file, the next read would begin at `eak"` and lose the entry.
  EXPECT_EQ(ReadNewEntries(log, at).size(), 0u);
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before the next read. "not a line" is complete but no log entry, and is passed over.
  std::ofstream(log, std::ios::app) << "eak\"\nnot a line\n";
  std::vector<LogLine> second = ReadNewEntries(log, at);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].entry.Field("end"), "break");

  // Rotated: the new file is shorter, and it is another file.
  dir.WriteFile("log.new", "t end=\"rotated\"\n");
  // The rename puts another file under the same name, so the old offset means nothing in it.
  std::filesystem::rename(dir.Path() / "log.new", log);
  std::vector<LogLine> rotated = ReadNewEntries(log, at);
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_EQ(rotated[0].entry.Field("end"), "rotated");
  // Truncated in place and written again.
  std::ofstream(log, std::ios::trunc) << "t end=\"again\"\n";
  // Truncating keeps the same file, so only its size tells: 14 bytes now, where the position stood
  // at 16 after the rotated entry.
  std::vector<LogLine> truncated = ReadNewEntries(log, at);
  ASSERT_EQ(truncated.size(), 1u);
  EXPECT_EQ(truncated[0].entry.Field("end"), "again");

  EXPECT_EQ(ReadNewEntries(dir.Str() + "/missing", at).size(), 0u);
  const std::string fifo = dir.Str() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and there is none here: if LogEnd or
  // ReadNewEntries opened it that way, the test would hang rather than fail.
  LogPosition fifo_at = LogEnd(fifo);
  EXPECT_EQ(ReadNewEntries(fifo, fifo_at).size(), 0u);  // returns: no writer is waited for
  EXPECT_EQ(fifo_at.offset, 0);
}

// LogRefusal gives an empty string for a log that runs can append to, else the reason, beginning
// with the setting and its path.
TEST(FleetRunLogTest, ALogRunsCannotAppendToIsRefused) {
  ktest::TempDir dir;
  dir.WriteFile("runs.log", "");
  dir.MakeDir("folder");
  ASSERT_EQ(mkfifo((dir.Str() + "/fifo").c_str(), 0600), 0);
  struct Row {
    std::string log;
    std::string said;  // "" for a log runs can append to
  };
  // A log that does not exist yet is accepted as long as its folder does, as with new.log; a
  // missing folder is refused.
  const Row rows[] = {
      {dir.Str() + "/runs.log", ""},
      {dir.Str() + "/new.log", ""},
      {dir.Str() + "/fifo", "is not a regular file"},
      {dir.Str() + "/folder", "is not a regular file"},
      {dir.Str() + "/missing/runs.log", "its folder " + dir.Str() + "/missing does not exist"},
  };
  for (const Row& row : rows) {
    const std::string refused = LogRefusal(row.log);
    if (row.said.empty()) {
      EXPECT_EQ(refused, "") << row.log;
    } else {
      EXPECT_NE(refused.find(row.said), std::string::npos) << row.log << ": " << refused;
      EXPECT_TRUE(refused.starts_with("KAVENDO_LOG " + row.log)) << refused;
    }
  }
  // In a folder others may write, a log with a second name is one a run would
  // refuse: so is the fleet.
  const std::filesystem::path shared = dir.MakeDir("shared");
  std::filesystem::permissions(shared, std::filesystem::perms::all);
  dir.WriteFile("shared/runs.log", "");
  // The hard link brings the file's link count to 2. The folder was opened to everybody first,
  // since the refusal tested here is for a folder that others may write.
  std::filesystem::create_hard_link(shared / "runs.log", shared / "other-name");
  EXPECT_NE(LogRefusal((shared / "runs.log").string()).find("more than one link"),
            std::string::npos);
  // Root is not held back by permission bits, so the check below would fail for it. The skip
  // returns from the test, so a check that root can run too belongs above this line.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  const std::filesystem::path locked = dir.MakeDir("locked");
  std::filesystem::permissions(
      locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  EXPECT_NE(LogRefusal(locked.string() + "/runs.log").find("is not writable"), std::string::npos);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

// TitleProgress finds the archive's name in the title and gives what follows it; WaitsForOperator
// then judges that text alone.
TEST(FleetSummaryTest, TitlesGiveTheProgressAfterTheArchiveName) {
  struct Row {
    const char* title;
    const char* archive;
    const char* progress;
    bool waits;
  };
  // A title without the archive's name, such as "vm", gives an empty progress, and so does one
  // that ends with the name. Neither waits for the operator.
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
  const SummaryRow done{"COM2:",     "a.640", "5/5", "1.00s",
                        "completed", "",      "2",   {{"sha256", "0123456789abcdef"}}};
  const SummaryRow broke{"a-very-long-machine-name", "b.640", "1/5", "2.00s", "break", "", "", {}};
  EXPECT_EQ(SummaryStatus({done, done}), 0);
  EXPECT_EQ(SummaryStatus({done, broke}), 1);
  // No rows at all is a failure too: nothing was completed.
  EXPECT_EQ(SummaryStatus({}), 1);

  // Without a width the table is not cut; with 80, extras lose their end and long machine names
  // their beginning, with a ~ where text was taken away.
  const std::string wide = SummaryTable({done, broke});
  EXPECT_NE(wide.find("a-very-long-machine-name"), std::string::npos);
  EXPECT_NE(wide.find("1.00s        2  completed  sha256=0123456789abcdef\n"), std::string::npos)
      << wide;
  EXPECT_NE(wide.find("2 runs: 1 completed, 1 of them with echo mismatches, 1 not"),
            std::string::npos)
      << wide;
  const std::string narrow = SummaryTable({done, broke}, 80);
  EXPECT_NE(narrow.find("   2  completed  sha256=0123456~\n"), std::string::npos) << narrow;
  std::size_t at = 0;
  // `end` is the newline of the current line and `at` the first character of the next, so the walk
  // relies on the table ending in a newline.
  while (at < narrow.size()) {
    const std::size_t end = narrow.find('\n', at);
    EXPECT_LE(end - at, 80u) << narrow;
    at = end + 1;
  }
  EXPECT_NE(narrow.find("~achine-name"), std::string::npos) << narrow;
}

// A job with a title and a log line as the scheduler keeps them.
JobRun AJob(const char* machine, Stage stage, std::string title = "", std::string log = "") {
  // The machine's name serves as its line and line key too, so jobs with different machines are on
  // different lines.
  JobRun run;
  run.job.machine = machine;
  run.job.archive = "a.640";
  run.job.line = machine;
  run.job.line_key = machine;
  run.stage = stage;
  // Not 1 on purpose for its readers: the overview tests expect "window 1" for a job made here, so
  // that text does not show this number as it stands.
  run.window = 3;
  run.title = std::move(title);
  // Without a log line `log` stays empty, which is how a run with no entry yet is told from one
  // whose entry has been read.
  if (!log.empty()) {
    run.log = ParseLogLine(log);
    run.log_line = log;
  }
  return run;
}

// State to text, back to a state, and to text again. The single fields are checked as well,
// because a field that StateText left out would be missing from both texts and pass the
// comparison.
TEST(FleetStateTest, TheStateFileGivesBackWhatWasWritten) {
  Plan plan;
  plan.session = "night";
  plan.log = "/var/log/kavendo/runs.log";
  plan.max = 2;
  plan.jobs = {{1, "COM2:", "a.640", "COM2:", "/dev/ttyUSB0", "/dev/ttyUSB0"},
               {2, "mill-3", "b.640", "COM3:", "/dev/ttyUSB1", "/dev/ttyUSB1"}};
  // 1234 is the inode and 5678 the offset of the place in the log, checked after reading below.
  FleetState state = NewFleet(plan, {8, 1234, 5678});
  state.phase = FleetPhase::kCut;
  state.scheduler_pid = 4242;
  state.cause = "the scheduler was ended by SIGTERM";
  JobRun& first = state.runs[0];
  first.stage = Stage::kEnded;
  first.window_id = "@7";
  first.window = 1;
  first.dead = true;
  // A tab parts the fields of a record and a newline ends it, so both must be escaped in the file,
  // and so must the backslash: "\x09" here is four plain characters and must not come back as a
  // tab.
  first.title = "kavendo COM2: a\\x09.640\ttab\\ and\nline";
  first.log_line = "t archive=\"a.640\" run=\"" + first.run_id + "\" end=\"completed\"";
  first.log = ParseLogLine(first.log_line);
  state.runs[1].end = "window closed";

  const std::optional<FleetState> back = StateFromText(StateText(state));
  ASSERT_TRUE(back);
  EXPECT_EQ(StateText(*back), StateText(state));
  EXPECT_EQ(back->phase, FleetPhase::kCut);
  EXPECT_EQ(back->cause, state.cause);
  EXPECT_EQ(back->log_read.inode, 1234u);
  EXPECT_EQ(back->log_read.offset, 5678);
  EXPECT_EQ(back->runs[0].title, first.title);
  ASSERT_TRUE(back->runs[0].log);
  EXPECT_EQ(back->runs[0].log->Field("end"), "completed");
  EXPECT_EQ(back->runs[1].stage, Stage::kQueued);
  EXPECT_EQ(back->runs[1].run_id, state.runs[1].run_id);
  EXPECT_EQ(back->plan.jobs[1].machine, "mill-3");

  // Refused are an empty text, a plan without the fleet's record, a run numbered 9 where the fleet
  // has two, and a stage that does not exist.
  for (const std::string& broken :
       {std::string(), PlanText(plan), StateText(state) + "run\t9\tended\tx\t@1\t1\t0\t\t\t\n",
        StateText(state) + "run\t0\tlost\tx\t@1\t1\t0\t\t\t\n"})
    EXPECT_FALSE(StateFromText(broken)) << broken;
}

TEST(FleetStateTest, RunIdsAreTheJobNumberAnd64RandomBits) {
  const std::regex form("([0-9]+)-[0-9a-f]{16}");
  std::set<std::string> seen;
  for (std::size_t job = 1; job <= 50; ++job) {
    const std::string id = NewRunId(job);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(id, parts, form)) << id;
    EXPECT_EQ(parts[1], std::to_string(job));
    // Only the part from the "-" on goes into the set, since the job number before it would make
    // the whole ids differ even if the random parts were the same.
    EXPECT_TRUE(seen.insert(id.substr(id.find('-'))).second) << id;
  }
  // Only a line with the run's own id is the run's.
  JobRun run = AJob("COM2:", Stage::kRunning);
  run.run_id = "2-00112233445566ff";
  // The second line's id differs in its last digit only, and the fourth has the job's own port and
  // device but no id. A match on the line used would take another run's entry for this one.
  for (const auto& [line, its] : std::vector<std::pair<const char*, bool>>{
           {"t run=\"2-00112233445566ff\" end=\"completed\"", true},
           {"t run=\"2-00112233445566fe\" end=\"completed\"", false},
           {"t run=\"\" end=\"completed\"", false},
           {"t port=COM2: device=\"COM2:\" end=\"completed\"", false}}) {
    EXPECT_EQ(IsRunsLine(*ParseLogLine(line), run), its) << line;
  }
}

// The transfer field decides where there is one; without it only end="completed" counts. So a run
// ended by SIGHUP after its transfer was completed counts as completed, and a broken transfer does
// not, whatever its end says.
TEST(FleetSummaryTest, AJobCountsByItsTransferElseByItsEnd) {
  struct Row {
    const char* fields;
    bool completed;
  };
  const Row rows[] = {
      {"end=\"completed\"", true},
      {"end=\"break\"", false},
      {"end=\"SIGHUP\" transfer=completed", true},  // closed at the info file
      {"end=\"completed\" transfer=broken", false},
      {"end=\"line not opened\" transfer=none", false},
  };
  for (const Row& row : rows) {
    // The leading "t" stands where the time goes; the reader takes the first word as it is.
    const auto entry = ParseLogLine(std::string("t ") + row.fields);
    ASSERT_TRUE(entry) << row.fields;
    EXPECT_EQ(Completed(RowFromEntry(*entry)), row.completed) << row.fields;
  }
}

// Cut short, the summary says why and names the jobs it cut off or never
// started; the status is 1 whatever the others did.
TEST(FleetSummaryTest, ACutFleetNamesItsCauseAndTheJobsLeft) {
  // One run has ended, one is running and two are queued. The summary numbers them by their place
  // from 1, so it cuts off job 2 and never started jobs 3 and 4.
  FleetState state;
  state.runs = {AJob("COM2:", Stage::kEnded, "", "t end=\"completed\" sent=5/5"),
                AJob("COM3:", Stage::kRunning), AJob("COM4:", Stage::kQueued),
                AJob("COM1:", Stage::kQueued)};
  state.phase = FleetPhase::kRunning;
  EXPECT_EQ(FleetSummaryText(state).find("cut"), std::string::npos);
  state.phase = FleetPhase::kCut;
  state.cause = "the tmux server ended";
  const std::string text = FleetSummaryText(state);
  EXPECT_NE(text.find("the scheduling was cut short: the tmux server ended\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("cut off: job 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("never started: jobs 3, 4\n"), std::string::npos) << text;
  // Runs that never started are counted as well: 4 runs, of which 3 are not completed.
  EXPECT_NE(text.find("4 runs: 1 completed, 3 not"), std::string::npos) << text;
  EXPECT_EQ(FleetStatus(state), 1);
  // Only the completed run is left, so the status can go to 0 once the phase is kEnded.
  state.runs.resize(1);
  state.phase = FleetPhase::kEnded;
  EXPECT_EQ(FleetStatus(state), 0);
}

// JobState gives the text of the state column and EchoCount that of the echo column. The mismatch
// count at the end of a title is moved from the first to the second: "0:09 left 3 echo mismatches"
// becomes "0:09 left" and "3".
TEST(FleetOverviewTest, RowsSayWhatWaitsAndShowEchoMismatches) {
  struct Row {
    JobRun run;
    const char* state;
    const char* echo;
  };
  // An empty echo means that no count is known: a title with no progress yet, or a log line
  // without the field. A title with progress that names no mismatches gives "0".
  const Row rows[] = {
      {AJob("COM2:", Stage::kRunning, "kavendo COM2: a.640 42% 1.2/2.9 KB 0:03 left"),
       "42% 1.2/2.9 KB 0:03 left", "0"},
      {AJob("COM2:", Stage::kRunning,
            "kavendo COM2: a.640 12% 0.3/2.9 KB 0:09 left 3 echo mismatches"),
       "12% 0.3/2.9 KB 0:09 left", "3"},
      {AJob("COM2:", Stage::kRunning,
            "kavendo COM2: a.640 line lost: Remote end closed connection \u2014 a key breaks the "
            "run"),
       "waits for the operator, window 1", "0"},
      {AJob("COM2:", Stage::kRunning, "kavendo COM2: a.640 done 2.9 KB 1 echo mismatch"),
       "waits for the operator, window 1", "1"},
      // The closing text waits for nothing.
      {AJob("COM2:", Stage::kRunning, "kavendo COM2: a.640 done 2.9 KB ending 1 echo mismatch"),
       "done 2.9 KB ending", "1"},
      {AJob("COM2:", Stage::kRunning, "kavendo COM2: a.640"), "starting", ""},
      // Its pane has died; the log line is read next.
      {[] {
         // AJob has no argument for a dead pane, so the run is made in place. Its title alone
         // would read as waiting for the operator; `dead` must go before it.
         JobRun run = AJob("COM2:", Stage::kRunning, "kavendo COM2: a.640 done 2.9 KB");
         run.dead = true;
         return run;
       }(),
       "ended", "0"},
      {AJob("COM2:", Stage::kEnded, "",
            "t end=\"completed\" sent=5/5 duration=1.00s echo_mismatches=200"),
       "completed 5/5 1.00s", "200"},
      {AJob("COM2:", Stage::kEnded, "", "t end=\"SIGHUP\" transfer=completed sent=5/5"),
       "SIGHUP, transfer completed 5/5", ""},
  };
  for (const Row& row : rows) {
    FleetState state;
    state.runs = {row.run};
    EXPECT_EQ(JobState(state, 0), row.state) << row.run.title << row.run.log_line;
    EXPECT_EQ(EchoCount(row.run), row.echo) << row.run.title << row.run.log_line;
  }
  // The echo column is there at 80 columns, however long the rest.
  FleetState state;
  state.plan.job_file = "jobs";
  state.runs = {AJob("a-machine-name-longer-than-its-column", Stage::kEnded, "",
                     "t end=\"completed\" echo_mismatches=200 sha256=0123456789abcdef")};
  // The machine's name is longer than its column and the line has a long extra field, so the table
  // has to cut something, and it must not be the echo column. Row 3 is the heading and row 4 the
  // first job.
  const std::vector<std::string> screen = OverviewRows(state, {});
  EXPECT_EQ(screen.size(), 25u);
  EXPECT_NE(screen[3].find(" echo  end"), std::string::npos) << screen[3];
  EXPECT_NE(screen[4].find(" 200  completed"), std::string::npos) << screen[4];
}

// Times are handed to OnKeys and OnTime, so the test does not sleep. A digit acts at once when no
// longer job number can begin with it; otherwise it is held until the next key or until kDigitWait
// has passed.
TEST(FleetOverviewTest, KeysPickAJobWithoutWaitingOnAClock) {
  using Clock = OverviewKeys::Clock;
  const Clock::time_point t0{};
  struct Row {
    std::vector<std::string> inputs;  // each given at t0, one after another
    std::size_t jobs;
    // Places count from 0 while the keys give job numbers from 1, so "1" then "0" goes to 9.
    std::optional<std::size_t> at_once;  // the job gone to by the last input
    std::optional<std::size_t> later;    // and once the moment has passed
  };
  // With 9 jobs "3" is final at once, but with 10 jobs "1" may still become 10 and waits. Enter
  // settles a waiting digit: "1" of 12 gives job 1, place 0. Two arrows down from the first job
  // and Enter give place 2. "0" names no job, so it does nothing at once or later.
  const Row rows[] = {
      {{"1", "0"}, 10, 9, std::nullopt},  // job 10 of 10: no further digit can follow
      {{"1"}, 10, std::nullopt, 0},       // job 1 of 10, once no 0 came
      {{"3"}, 9, 2, std::nullopt},
      {{"1", "2"}, 12, 11, std::nullopt},
      {{"1", "\r"}, 12, 0, std::nullopt},
      {{"\x1b[B\x1b[B", "\r"}, 5, 2, std::nullopt},
      {{"0"}, 5, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    OverviewKeys keys;
    OverviewKeys::Action action;
    // Only the last input's action is kept, so `at_once` says nothing of what the inputs before it
    // returned.
    for (const std::string& input : row.inputs) action = keys.OnKeys(input, t0, row.jobs, 0);
    EXPECT_EQ(action.go_to, row.at_once) << row.inputs[0] << " of " << row.jobs;
    // The wait is over at exactly kDigitWait, not just after it. For the rows that acted at once
    // this also shows that no digit was left pending.
    EXPECT_EQ(keys.OnTime(t0 + OverviewKeys::kDigitWait).go_to, row.later) << row.inputs[0];
  }
  OverviewKeys keys;
  EXPECT_TRUE(keys.OnKeys("q", t0, 3, 0).leave);
  // A summary of 60 lines (20 shown) scrolls by a page or a row, to its end.
  keys.OnKeys("\x1b[6~\x1b[B", t0, 58, 60);
  // The last argument, 60 lines, makes the same keys scroll the summary instead of picking a job:
  // a page of 20 and one row give 21.
  EXPECT_EQ(keys.View().summary_first, 21u);
  keys.OnKeys("\x1b[6~\x1b[6~", t0, 58, 60);
  // Two more pages would give 61, but the last full page starts at 60 - 20 = 40.
  EXPECT_EQ(keys.View().summary_first, 40u);
  keys.OnKeys("\x1b[5~\x1b[A", t0, 58, 60);
  // A page and a row back from 40: 40 - 20 - 1 = 19. The count starts from the 40 shown, so the
  // overshoot before was not remembered.
  EXPECT_EQ(keys.View().summary_first, 19u);
}

// kavendo's own title and log line, as its code writes them, read by the
// fleet: what each phase shows, which ones wait, how each run is counted.
TEST(FleetFormatTest, WhatKavendoWritesTheFleetReads) {
  // The titles and log lines come from the pc code itself and not from text typed here, so a
  // change of wording there that the fleet cannot read fails in this test.
  struct TitleRow {
    pc::RunPhase phase;
    std::string line_lost;
    std::int64_t mismatches;
    bool waits;
    const char* echo;
  };
  // kSending is there twice: alone it does not wait, and with a lost line it does, so the phase by
  // itself does not decide.
  const TitleRow titles[] = {
      {pc::RunPhase::kWaitingForDevice, "", 0, false, "0"},
      {pc::RunPhase::kSending, "", 3, false, "3"},
      {pc::RunPhase::kClosing, "", 1, false, "1"},
      {pc::RunPhase::kDone, "", 0, true, "0"},
      {pc::RunPhase::kBreak, "", 0, true, "0"},
      {pc::RunPhase::kNoEndMark, "", 0, true, "0"},
      {pc::RunPhase::kSending, "Remote end closed connection", 0, true, "0"},
      {pc::RunPhase::kArchiveNotOpened, "", 0, true, "0"},
  };
  for (const TitleRow& row : titles) {
    pc::RunProgress progress;
    // The archive has a folder, which must not keep its name from being found in the title.
    progress.archive = "jobs\\demo.640";
    progress.port = "COM2:";
    progress.machine = "mill-3";
    progress.phase = row.phase;
    progress.size = 2900;
    progress.sent = 1200;
    progress.echo_mismatches = row.mismatches;
    progress.line_lost = row.line_lost;
    JobRun run = AJob("mill-3", Stage::kRunning, pc::ProgressTitle(progress));
    run.job.archive = progress.archive;
    FleetState state;
    state.runs = {run};
    const std::string shown = JobState(state, 0);
    EXPECT_EQ(shown.starts_with("waits for the operator, window 1"), row.waits) << run.title;
    // The count belongs in the echo column only, so the state's text must be free of it even where
    // there are mismatches.
    EXPECT_EQ(shown.find("echo"), std::string::npos) << run.title;
    EXPECT_EQ(EchoCount(run), row.echo) << run.title;
  }

  struct LogRow {
    const char* end;
    std::string_view transfer;
    bool completed;
  };
  // The middle two rows set end and transfer apart: SIGHUP with a completed transfer counts, a
  // break with a broken one does not.
  const LogRow lines[] = {
      {"completed", pc::transfer::kCompleted, true},
      {"SIGHUP", pc::transfer::kCompleted, true},
      {"break", pc::transfer::kBroken, false},
      {"line not opened", pc::transfer::kNone, false},
  };
  for (const LogRow& row : lines) {
    pc::RunLogRecord record;
    record.time = "2026-12-22T10:04:05+01:00";
    record.run = "4-0123456789abcdef";
    record.archive = "demo.640";
    record.port = "COM2:";
    // 18 characters and 400 more make 418. The whole name must come back from the log line, as a
    // cut one would no longer name the device.
    record.device = "/dev/serial/by-id/" + std::string(400, 'x');  // over 300 characters
    record.echo_mismatches = 7;
    record.end = row.end;
    record.transfer = row.transfer;
    const std::optional<LogEntry> entry = ParseLogLine(pc::RunLogText(record));
    ASSERT_TRUE(entry) << row.end;
    JobRun run = AJob("COM2:", Stage::kRunning);
    run.run_id = record.run;
    EXPECT_TRUE(IsRunsLine(*entry, run)) << row.end;
    const SummaryRow summary = RowFromEntry(*entry);
    EXPECT_EQ(Completed(summary), row.completed) << row.end;
    // The record's machine is left unset, so the row shows the device in its place, at full
    // length.
    EXPECT_EQ(summary.machine, record.device);
    EXPECT_EQ(summary.echo, "7");
  }
}

}  // namespace
}  // namespace fleet
