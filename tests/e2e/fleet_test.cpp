// kavendo-fleet end to end: a job file run on a private tmux server, each
// upload a real kavendo run in its window against the simulated device (and
// one through ser2net), the overview read with capture-pane, the operator's
// keys typed with send-keys, the summary and the exit status read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "ser2net_server.h"

namespace ktest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kCompletion = "OK! , nyomjon space-t !";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The overview's row of job `n` while the jobs run ("" when not shown).
std::string JobRow(const std::string& overview, int n) {
  char start[8];
  std::snprintf(start, sizeof start, "%2d ", n);
  for (const std::string& line : Lines(overview))
    if (line.size() > 4 && line.compare(1, 3, start) == 0) return line;
  return {};
}

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// An archive of `lines` numbered lines and EOT, named after `stem`.
std::string Archive(const std::string& stem, int lines) {
  return NumberedLines(stem, 1, lines) + "\x04";
}

class FleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    if (!TmuxTestable(why_not)) GTEST_SKIP() << why_not;
  }

  std::string File(const std::string& name) const { return dir_.Str() + "/" + name; }

  // An archive and its info file in the test's folder.
  void WriteJob(const std::string& stem, const std::string& archive) {
    dir_.WriteFile(stem + ".640", archive);
    dir_.WriteFile("pelm/info/" + stem + ".inf", kThreeLineInfoFile);
  }

  // The job windows of `session` answered as an operator would, each screen once.
  void AnswerOperator(const std::string& session) { tmux_.AnswerJobs(session, answered_); }

  // Answers the operator's screens until the overview shows every job ended.
  bool RunToTheEnd(const std::string& session, milliseconds timeout = seconds(60)) {
    return tmux_.AnswerJobsToTheEnd(session, answered_, timeout);
  }

  TempDir dir_;
  TmuxServer tmux_;
  std::map<std::string, std::string> answered_;
};

// Two jobs on one line (under its own name and a symlink to it), one on a
// paced device, one through ser2net, one to a device that is not there: the
// ones on other lines run at once, the second on the shared line after the
// first, the missing one fails alone; the attached run ends with the summary
// and status 1.
TEST_F(FleetTest, EveryKindOfLineAtOnceEachDeviceGetsItsOwnArchive) {
  WriteJob("a1", Archive("first", 3));
  WriteJob("a2", Archive("second", 7));
  WriteJob("b", Archive("paced", 200));
  WriteJob("c", Archive("network", 20));
  WriteJob("d", Archive("never", 2));
  DeviceProcess shared(KAVENDO_DEVICE_BINARY, {"--sessions", "2", "--output", File("out-a")});
  DeviceProcess paced(KAVENDO_DEVICE_BINARY, {"--baud", "9600", "--output", File("out-b")});
  std::filesystem::create_directories(dir_.Path() / "by-id");
  std::filesystem::create_symlink(shared.LinePath(), dir_.Path() / "by-id/machine-a");
  std::string jobs =
      "# the morning's programs\n"
      "COM2: a1.640\n"
      "by-id/machine-a a2.640   # the same line: after a1\n" +
      paced.LinePath() + " b.640\n" + File("no-such-tty") + " d.640\n";
  std::string why_not;
  std::unique_ptr<DeviceProcess> behind_server;
  std::unique_ptr<Ser2netServer> server;
  if (NetworkLinesTestable(why_not)) {
    behind_server = std::make_unique<DeviceProcess>(
        KAVENDO_DEVICE_BINARY, std::vector<std::string>{"--output", File("out-c")});
    server =
        std::make_unique<Ser2netServer>(dir_, behind_server->LinePath(), Ser2netServer::kRfc2217);
    jobs += server->Url() + " c.640\n";
  }
  dir_.WriteFile("jobs.txt", jobs);
  const int job_count = server ? 5 : 4;

  PtyOptions options = FleetRun(dir_, tmux_, {"jobs.txt"});
  options.env["KAVENDO_COM2"] = shared.LinePath();
  options.env["KAVENDO_LOG"] = File("runs.log");
  options.stdout_file = File("stdout");
  options.cols = 100;  // larger than the windows: they stay 80x25
  options.rows = 30;
  PtyProcess run(options);

  // The first job stands at its completion screen; the second waits for its
  // line, the missing device has failed, the paced upload moves.
  std::string overview;
  ASSERT_TRUE(tmux_.WaitFor("jobs:0", [&](const std::string& s) {
    overview = s;
    return Has(JobRow(s, 1), "waits for the operator, window") &&
           Has(JobRow(s, 4), "line not opened") && Has(JobRow(s, 3), "%");
  })) << overview;
  EXPECT_TRUE(Has(JobRow(overview, 2), "queued after job 1 (same line)")) << overview;
  EXPECT_TRUE(Has(JobRow(overview, 1), "COM2:")) << overview;
  const std::regex sent(R"((\d+\.\d)/\d+\.\d KB)");
  std::smatch first_count;
  const std::string first_row = JobRow(overview, 3);
  ASSERT_TRUE(std::regex_search(first_row, first_count, sent)) << first_row;
  std::string later_row;
  EXPECT_TRUE(tmux_.WaitFor("jobs:0",
                            [&](const std::string& s) {
                              later_row = JobRow(s, 3);
                              std::smatch later;
                              return std::regex_search(later_row, later, sent) &&
                                     std::stod(later[1]) > std::stod(first_count[1]);
                            }))
      << first_row << "\n"
      << later_row;

  // A row's number goes to its window, C-b 0 comes back.
  auto active = [&] {
    return tmux_.Run({"display-message", "-p", "-t", "jobs:", "#{window_name}"}).out;
  };
  run.Send("3");
  EXPECT_TRUE(tmux_.WaitFor("jobs:0", [&](const std::string&) {
    return active() == paced.LinePath() + "\n";
  })) << active();
  run.Send(
      "\x02"
      "0");
  EXPECT_TRUE(tmux_.WaitFor("jobs:0", [&](const std::string&) { return active() == "overview\n"; }))
      << active();

  ASSERT_TRUE(RunToTheEnd("jobs")) << tmux_.Capture("jobs:0");
  const std::string end = tmux_.Capture("jobs:0");
  EXPECT_TRUE(
      Has(end, job_count == 5 ? "5 runs: 4 completed, 1 not" : "4 runs: 3 completed, 1 not"))
      << end;
  const std::vector<std::string> sizes = Lines(
      tmux_.Run({"list-windows", "-t", "jobs", "-F", "#{window_width}x#{window_height}"}).out);
  EXPECT_EQ(sizes, std::vector<std::string>(static_cast<std::size_t>(job_count) + 1, "80x25"));
  EXPECT_EQ(tmux_.Run({"show-options", "-v", "-t", "jobs:", "status"}).out, "off\n");

  run.Send("q");
  EXPECT_EQ(run.WaitExit(), ExitStatus::Code(1));
  EXPECT_FALSE(tmux_.HasSession("jobs"));
  const std::string printed = ReadWholeFile(File("stdout"));
  EXPECT_TRUE(Has(printed, "run log " + File("runs.log"))) << printed;
  const std::string a1_size = std::to_string(Archive("first", 3).size());
  const std::regex completed_row("\n *1  [0-9-]{10} [0-9:]{8}  COM2: +a1\\.640 +" + a1_size + "/" +
                                 a1_size + " +[0-9.]+s +0  completed( +sha256=[0-9a-f]{64})?\n");
  EXPECT_TRUE(std::regex_search(printed, completed_row)) << printed;
  EXPECT_TRUE(Has(printed, File("no-such-tty"))) << printed;
  EXPECT_TRUE(Has(printed, "line not opened")) << printed;
  EXPECT_TRUE(
      Has(printed, job_count == 5 ? "5 runs: 4 completed, 1 not" : "4 runs: 3 completed, 1 not"))
      << printed;

  // Each device got exactly its archive; the shared one a1 and then a2.
  ASSERT_TRUE(shared.WaitExit());
  EXPECT_EQ(shared.Output(), "session 1: complete: " + a1_size +
                                 " archive bytes\nsession 2: complete: " +
                                 std::to_string(Archive("second", 7).size()) + " archive bytes\n");
  EXPECT_EQ(ReadWholeFile(File("out-a")), Archive("second", 7));
  EXPECT_EQ(ReadWholeFile(File("out-b")), Archive("paced", 200));
  if (!server) GTEST_SKIP() << "the network job was left out: " << why_not;
  EXPECT_EQ(ReadWholeFile(File("out-c")), Archive("network", 20));
}

// --detach prints how to attach; a client that attaches and then drops (an SSH
// connection lost) ends nothing: with --max 1 the second job starts after the
// first, and both complete with no client at all.
TEST_F(FleetTest, DetachedJobsGoOnWhenTheClientDrops) {
  WriteJob("a", Archive("alpha", 4));
  WriteJob("b", Archive("beta", 6));
  DeviceProcess first(KAVENDO_DEVICE_BINARY, {"--output", File("out-a")});
  DeviceProcess second(KAVENDO_DEVICE_BINARY, {"--output", File("out-b")});
  dir_.WriteFile("night.jobs", first.LinePath() + " a.640\n" + second.LinePath() + " b.640\n");

  PtyOptions options = FleetRun(dir_, tmux_, {"--detach", "--max", "1", "night.jobs"});
  options.stdout_file = File("stdout");
  PtyProcess start(options);
  EXPECT_EQ(start.WaitExit(), ExitStatus::Code(0));
  const std::string printed = ReadWholeFile(File("stdout"));
  std::smatch log;
  ASSERT_TRUE(
      std::regex_search(printed, log, std::regex("run log (\\S+/state/kavendo/\\S+\\.log)")))
      << printed;
  EXPECT_TRUE(
      Has(printed, "attach with: kavendo-fleet --socket " + tmux_.Socket() + " --attach night"))
      << printed;

  PtyOptions attach;
  attach.program = "/usr/bin/tmux";
  attach.args = {"-L", tmux_.Socket(), "attach", "-t", "night"};
  attach.env["TMUX"] = std::nullopt;
  PtyProcess client(attach);
  ASSERT_TRUE(client.WaitFor([](const VtScreen& s) {
    return s.RowText(1).starts_with("kavendo-fleet night.jobs") &&
           s.RowText(6).find("queued (at most 1 at once)") != std::string::npos;
  })) << client.Screen().Dump();
  client.CloseTerminal();
  EXPECT_TRUE(client.WaitExit());
  EXPECT_EQ(tmux_.Clients(), "");

  ASSERT_TRUE(RunToTheEnd("night")) << tmux_.Capture("night:0");
  EXPECT_EQ(ReadWholeFile(File("out-a")), Archive("alpha", 4));
  EXPECT_EQ(ReadWholeFile(File("out-b")), Archive("beta", 6));

  PtyOptions summary = FleetRun(dir_, tmux_, {});
  summary.args = {"--summary", log[1]};  // --socket is not --summary's
  summary.stdout_file = File("summary");
  PtyProcess shown(summary);
  EXPECT_EQ(shown.WaitExit(), ExitStatus::Code(0));
  const std::string table = ReadWholeFile(File("summary"));
  EXPECT_TRUE(Has(table, first.LinePath())) << table;
  EXPECT_TRUE(Has(table, "2 runs: 2 completed")) << table;

  tmux_.Keys("night:0", {"q"});
  EXPECT_TRUE(tmux_.WaitFor("night:0", [](const std::string& s) { return s.empty(); }));
  EXPECT_FALSE(tmux_.HasSession("night"));
}

// Started from a shell inside tmux, it makes its session on that server and
// switches the client there, rather than nesting a client in the pane.
TEST_F(FleetTest, InsideTmuxItSwitchesToItsSession) {
  WriteJob("a", Archive("alpha", 2));
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--output", File("out-a")});
  dir_.WriteFile("inside.jobs", device.LinePath() + " a.640\n");
  PtyProcess client(FleetFromATmuxShell(dir_, tmux_, "inside.jobs"));
  auto client_session = [&] { return tmux_.Clients("#{client_session}"); };
  EXPECT_TRUE(tmux_.WaitFor("shell:0",
                            [&](const std::string& s) {
                              return Has(s, "switched to session inside") &&
                                     client_session() == "inside\n";
                            }))
      << tmux_.Capture("shell:0") << client_session();
  ASSERT_TRUE(RunToTheEnd("inside")) << tmux_.Capture("inside:0");
  EXPECT_EQ(ReadWholeFile(File("out-a")), Archive("alpha", 2));
}

// A bad line is named with its number, and nothing starts: no tmux server, no
// state folder, status 2. A name that a later settings source left behind is
// explained as kavendo --ports explains it.
TEST_F(FleetTest, BadJobFileStartsNothing) {
  struct Case {
    const char* jobs;
    const char* said;
    const char* com3 = nullptr;  // KAVENDO_COM3 over k.conf's, which names mill-3
  };
  dir_.WriteFile("k.conf", "KAVENDO_COM3=/dev/pts/99\nKAVENDO_COM3_NAME=mill-3\n");
  const std::string conf = File("k.conf");
  const std::string left_behind =
      "jobs.txt:1: unknown machine mill-3: COM3:'s line is "
      "/dev/pts/5 (environment), and mill-3 (" +
      conf + ":2) names the machine on /dev/pts/99, not on this line";
  const Case cases[] = {
      {"COM2: a.640\nCOM3:\n", "jobs.txt:2: no archive after the machine COM3:"},
      {"# one\nCOM2: a.640 b.640\n", "jobs.txt:2: more than MACHINE ARCHIVE: b.640"},
      {"COM2: a.640\n\nmill-3 a.640\n", "jobs.txt:3: unknown machine mill-3"},
      {"mill-3 a.640\n", left_behind.c_str(), "/dev/pts/5"},
      {"# nothing but comments\n", "jobs.txt:0: no jobs"},
  };
  for (const Case& c : cases) {
    dir_.WriteFile("jobs.txt", c.jobs);
    PtyOptions options = FleetRun(dir_, tmux_, {"jobs.txt"});
    if (c.com3 != nullptr) {
      options.env["KAVENDO_SYSTEM_CONF"] = conf;
      options.env["KAVENDO_COM3"] = c.com3;
    }
    options.stderr_file = File("stderr");
    PtyProcess run(options);
    EXPECT_EQ(run.WaitExit(), ExitStatus::Code(2)) << c.jobs;
    EXPECT_TRUE(ReadWholeFile(File("stderr")).starts_with(c.said)) << ReadWholeFile(File("stderr"));
    EXPECT_NE(tmux_.Run({"list-sessions"}).status, 0) << c.jobs;
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "state")) << c.jobs;
  }
}

// What is left of a fleet when something ends under it, each row a fleet of
// two jobs on one line as the operator runs it (attached), the first held at
// its start by a silent device or answered by a live one: the cause named, the
// jobs cut off and never started, the status; the state folder keeps no state
// file once the summary has been shown, and never a plan or result.
TEST_F(FleetTest, WhatEndsUnderAFleetIsNamedAndNothingIsLeftBehind) {
  enum class Event { kSchedulerTerminated, kServerKilled, kOverviewClosed, kAttachedTerminated };
  struct Row {
    const char* name;
    Event event;
    std::vector<std::string> printed;  // by the attached command at its end
    ExitStatus status;
    bool live = false;  // the device answers (once a session, or twice)
  };
  const std::string attach_again = "Attach again with: kavendo-fleet --socket " + tmux_.Socket();
  const Row rows[] = {
      {"term",
       Event::kSchedulerTerminated,
       {"the scheduling was cut short: the scheduler was ended by SIGTERM", "cut off: job 1\n",
        "never started: job 2\n", "2 runs: 0 completed, 2 not"},
       ExitStatus::Code(1)},
      // The window of the job cut off goes on: its log line is its record.
      {"goeson",
       Event::kSchedulerTerminated,
       {"the scheduling was cut short: the scheduler was ended by SIGTERM",
        "never started: job 2\n", "2 runs: 1 completed, 1 not"},
       ExitStatus::Code(1),
       true},
      {"server",
       Event::kServerKilled,
       {"the scheduling was cut short: the tmux server ended", "never started: job 2\n", "SIGHUP"},
       ExitStatus::Code(1)},
      {"closed", Event::kOverviewClosed, {"2 runs: 2 completed"}, ExitStatus::Code(0), true},
      {"hangup",
       Event::kAttachedTerminated,
       {"ended by SIGTERM; the jobs go on. " + attach_again + " --attach hangup"},
       ExitStatus::Code(128 + SIGTERM)},
  };
  WriteJob("a", Archive("alpha", 3));
  const std::filesystem::path state = dir_.Path() / "state/kavendo";
  // Every file the fleet keeps there but the log (its owner's socket among
  // them), or only those with `extension`.
  auto state_files = [&](const std::string& extension = "") {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(state, ec)) {
      const std::string kind = entry.path().extension().string();
      if (kind != ".log" && (extension.empty() || kind == extension))
        names.push_back(entry.path().filename().string());
    }
    return names;
  };
  auto scheduler_pid = [&] {
    for (const std::string& name : state_files(".state")) {
      std::smatch pid;
      const std::string text = ReadWholeFile(state / name);
      if (std::regex_search(text, pid, std::regex("\nfleet\t[a-z]+\t([0-9]+)\t")))
        return static_cast<pid_t>(std::stoi(pid[1]));
    }
    return pid_t{0};
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool live = row.live;
    std::vector<std::string> device_args = {"--output", File(std::string("out-") + row.name)};
    if (row.event == Event::kOverviewClosed)
      device_args.insert(device_args.end(), {"--sessions", "2"});
    if (!live) device_args.push_back("--silent");
    DeviceProcess device(KAVENDO_DEVICE_BINARY, device_args);
    const std::string session = row.name;
    dir_.WriteFile(session + ".jobs",
                   device.LinePath() + " a.640\n" + device.LinePath() + " a.640\n");
    PtyOptions options = FleetRun(dir_, tmux_, {session + ".jobs"});
    options.stdout_file = File(session + ".out");
    PtyProcess run(options);
    const std::string overview = session + ":0";
    ASSERT_TRUE(tmux_.WaitFor(overview, [&](const std::string& s) {
      return Has(JobRow(s, 1),
                 live ? "waits for the operator, window 1" : "waiting for the device") &&
             Has(JobRow(s, 2), "queued after job 1 (same line)");
    })) << tmux_.Capture(overview);

    if (row.event == Event::kSchedulerTerminated && live) {
      ASSERT_EQ(kill(scheduler_pid(), SIGTERM), 0);
      EXPECT_TRUE(tmux_.WaitFor(overview, [&](const std::string& s) {
        AnswerOperator(session);
        return Has(s, "scheduling cut short") && Has(s, "2 runs: 1 completed, 1 not");
      })) << tmux_.Capture(overview);
      EXPECT_FALSE(Has(tmux_.Capture(overview), "cut off: job 1")) << tmux_.Capture(overview);
      EXPECT_EQ(ReadWholeFile(File("out-goeson")), Archive("alpha", 3));
      run.Send("q");
    } else if (row.event == Event::kSchedulerTerminated) {
      ASSERT_EQ(kill(scheduler_pid(), SIGTERM), 0);
      EXPECT_TRUE(tmux_.WaitFor(overview, [&](const std::string& s) {
        return Has(s, "scheduling cut short") && Has(s, "never started: job 2");
      })) << tmux_.Capture(overview);
      // --summary of the state file says the same from outside the session.
      ASSERT_EQ(state_files(".state").size(), 1u);
      PtyOptions summary = FleetRun(dir_, tmux_, {});
      summary.args = {"--summary", (state / state_files(".state")[0]).string()};
      summary.stdout_file = File("term.summary");
      PtyProcess shown(summary);
      EXPECT_EQ(shown.WaitExit(), ExitStatus::Code(1));
      EXPECT_TRUE(Has(ReadWholeFile(File("term.summary")), "never started: job 2\n"))
          << ReadWholeFile(File("term.summary"));
      run.Send("q");
    } else if (row.event == Event::kServerKilled) {
      tmux_.Run({"kill-server"});
    } else if (row.event == Event::kAttachedTerminated) {
      run.Kill(SIGTERM);
    } else {
      // The overview's window closed: the queue goes on without it, and
      // --attach (from a terminal too small for it) brings it back.
      tmux_.Run({"kill-window", "-t", overview});
      const auto deadline = std::chrono::steady_clock::now() + seconds(60);
      bool both = false;
      while (!both && std::chrono::steady_clock::now() < deadline) {
        AnswerOperator(session);
        both = device.WaitExit(milliseconds(100)).has_value();
      }
      ASSERT_TRUE(both) << "the second job never reached the device";
      PtyOptions again = FleetRun(dir_, tmux_, {"--attach", session});
      again.stdout_file = File("again.out");
      again.cols = 70;
      again.rows = 20;
      PtyProcess attached(again);
      EXPECT_TRUE(tmux_.WaitFor(overview, [&](const std::string& s) {
        AnswerOperator(session);
        return s.starts_with("terminal 70\u00d720; 80\u00d725 needed") &&
               Has(s, "every job has ended");
      })) << tmux_.Capture(overview);
      EXPECT_EQ(
          tmux_.Run({"display-message", "-p", "-t", overview, "#{window_width}x#{window_height}"})
              .out,
          "80x25\n");
      attached.Send("q");
      EXPECT_EQ(attached.WaitExit(), row.status);
      EXPECT_TRUE(Has(ReadWholeFile(File("again.out")), "2 runs: 2 completed"))
          << ReadWholeFile(File("again.out"));
      EXPECT_EQ(ReadWholeFile(File("out-closed")), Archive("alpha", 3));
    }
    EXPECT_EQ(run.WaitExit(), row.status);
    const std::string printed = ReadWholeFile(File(session + ".out"));
    for (const std::string& part : row.printed) EXPECT_TRUE(Has(printed, part)) << printed;
    if (live && row.event == Event::kSchedulerTerminated) {
      EXPECT_FALSE(Has(printed, "cut off: job 1")) << printed;
    }
    if (row.event == Event::kAttachedTerminated) {
      EXPECT_EQ(tmux_.Clients(), "");
      EXPECT_TRUE(tmux_.HasSession(session));
      EXPECT_EQ(state_files(".state").size(), 1u);  // the fleet goes on: its state stays
      tmux_.Run({"kill-session", "-t", "=" + session});
      ASSERT_TRUE(tmux_.WaitFor(session + ":0", [&](const std::string&) {
        return state_files(".state").empty() || scheduler_pid() == 0 ||
               kill(scheduler_pid(), 0) != 0;
      }));
      for (const std::string& name : state_files()) std::filesystem::remove(state / name);
    }
    EXPECT_EQ(state_files(), std::vector<std::string>{}) << row.name;
  }
}

// Two fleets on one log and one line: the second one's run finds the line
// held and fails; each job is given its own run's line, by its run id, so the
// first one's completed upload is not taken for the other's failure.
TEST_F(FleetTest, TwoFleetsOnOneLogEachTakeTheirOwnRunsLine) {
  WriteJob("a", Archive("alpha", 3));
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--output", File("out")});
  dir_.WriteFile("first.jobs", device.LinePath() + " a.640\n");
  dir_.WriteFile("second.jobs", device.LinePath() + " a.640\n");
  auto start = [&](const std::string& jobs) {
    PtyOptions options = FleetRun(dir_, tmux_, {"--detach", jobs});
    options.env["KAVENDO_LOG"] = File("shared.log");
    PtyProcess run(options);
    EXPECT_EQ(run.WaitExit(), ExitStatus::Code(0)) << jobs;
  };
  start("first.jobs");
  ASSERT_TRUE(tmux_.WaitFor("first:0", [](const std::string& s) {
    return Has(JobRow(s, 1), "waits for the operator, window 1");
  })) << tmux_.Capture("first:0");
  start("second.jobs");
  ASSERT_TRUE(tmux_.WaitFor("second:0", [](const std::string& s) {
    return Has(s, "every job has ended") && Has(s, "line not opened");
  })) << tmux_.Capture("second:0");
  ASSERT_TRUE(RunToTheEnd("first")) << tmux_.Capture("first:0");
  const std::string first = tmux_.Capture("first:0");
  EXPECT_TRUE(Has(first, "1 run: 1 completed")) << first;
  EXPECT_FALSE(Has(first, "line not opened")) << first;
  EXPECT_TRUE(Has(tmux_.Capture("second:0"), "1 run: 0 completed, 1 not"));
  EXPECT_EQ(ReadWholeFile(File("out")), Archive("alpha", 3));
}

// A KAVENDO_LOG runs could not append to is refused before tmux is touched.
TEST_F(FleetTest, ALogRunsCannotAppendToStartsNothing) {
  WriteJob("a", Archive("alpha", 2));
  dir_.WriteFile("jobs.txt", "/dev/null a.640\n");
  dir_.MakeDir("folder");
  ASSERT_EQ(mkfifo(File("fifo").c_str(), 0600), 0);
  struct Case {
    std::string log;
    std::string said;
  };
  const Case cases[] = {
      {File("fifo"), "kavendo-fleet: KAVENDO_LOG " + File("fifo") + " is not a regular file\n"},
      {File("folder"), "kavendo-fleet: KAVENDO_LOG " + File("folder") + " is not a regular file\n"},
      {File("gone/runs.log"), "kavendo-fleet: KAVENDO_LOG " + File("gone/runs.log") +
                                  ": its folder " + File("gone") + " does not exist\n"},
  };
  for (const Case& c : cases) {
    PtyOptions options = FleetRun(dir_, tmux_, {"jobs.txt"});
    options.env["KAVENDO_LOG"] = c.log;
    options.stderr_file = File("stderr");
    PtyProcess run(options);
    EXPECT_EQ(run.WaitExit(seconds(10)), ExitStatus::Code(2)) << c.log;
    EXPECT_EQ(ReadWholeFile(File("stderr")), c.said);
    EXPECT_NE(tmux_.Run({"list-sessions"}).status, 0) << c.log;
  }
}

}  // namespace
}  // namespace ktest
