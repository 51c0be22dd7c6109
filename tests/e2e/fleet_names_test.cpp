// kavendo-fleet with names that mean something to tmux or a shell: a job
// file's folder, its own name, its machine (a link to the device) and its
// archive each carry the name, and the run must take every one as data. Each
// row checks what tmux holds (read back by format, required literally), which
// file the device got (a decoy of the same name waits in the fleet's own
// folder), and that nothing is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace ktest {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kCompletion = "OK! , nyomjon space-t !";

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

struct NameCase {
  const char* label;
  std::string text;
  std::string session;  // the session its job file gets
  std::string window;   // tmux's name for the machine's window; "" for "lines/" + text
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.label;
}

bool OneWord(const std::string& text) {
  return text.find_first_of(" \t\n") == std::string::npos;
}

// A job's folder, job file, machine and archive.
struct Names {
  explicit Names(const NameCase& c)
      : folder("lots/" + c.text),
        job_file(folder + "/" + c.text + ".jobs"),
        machine(OneWord(c.text) ? "lines/" + c.text : "lines/line"),
        // A word that starts with '#' starts a comment.
        archive(!OneWord(c.text)          ? "demo.640"
                : c.text.starts_with('#') ? "part" + c.text
                                          : c.text),
        window(!OneWord(c.text)   ? machine
               : c.window.empty() ? machine
                                  : c.window) {}
  std::string folder;  // from the fleet's own folder
  std::string job_file;
  std::string machine;
  std::string archive;
  std::string window;
};

const NameCase kCases[] = {
    {"CommandInAFormat", "#(id>PWNED)", "id-PWNED", ""},
    {"FormatVariable", "x#{pid}", "x-pid", ""},
    {"DoubledHash", "a##b", "a-b", ""},
    {"HashAndALetter", "lot#Tuesday", "lot-Tuesday", ""},
    {"TrailingSemicolon", "ends;", "ends", ""},
    {"Tab", "tab\there", "tab-here", ""},
    {"LineBreak", "line\nbreak", "line-break", ""},
    {"ShellCommand", "$(id>PWNED)", "id-PWNED", ""},
    {"Quotes", "it's\"q\"", "it-s-q", ""},
    {"Blank", "a b", "a-b", ""},
    {"LeadingDash", "-x", "x", ""},
    {"InvalidUtf8", "bad\xff\xfename", "bad-name", "lines/bad\\xFF\\xFEname"},
    {"TwoHundredCharacters", "long-" + std::string(195, 'n'), "long-" + std::string(27, 'n'), ""},
};

class FleetRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    if (!TmuxTestable(why_not)) GTEST_SKIP() << why_not;
  }

  std::string Format(const std::string& target, const char* format) const {
    return tmux_.Run({"display-message", "-p", "-t", target, format}).out;
  }

  // Answers each job window as an operator would until the overview says
  // every job has ended.
  bool AnswerToTheEnd(const std::string& session) { return AnswerToTheEnd(tmux_, session); }
  static bool AnswerToTheEnd(const TmuxServer& tmux, const std::string& session) {
    std::map<std::string, std::string> answered;
    return tmux.AnswerJobsToTheEnd(session, answered, seconds(30));
  }

  TempDir dir_;
  TmuxServer tmux_;
};

class FleetNamesTest : public FleetRunTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FleetNamesTest, EveryNameReachesTmuxAndTheRunAsData) {
  const NameCase& c = GetParam();
  const Names names(c);
  const std::string archive = NumberedLines(c.label, 1, 3) + "\x04";
  dir_.WriteFile(names.folder + "/" + names.archive, archive);
  dir_.WriteFile(names.archive, "decoy in the fleet's own folder\r\n\x04");
  const std::string stem = fs::path(names.archive).stem().string();
  dir_.WriteFile("pelm/info/" + stem + ".inf", kThreeLineInfoFile);
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--output", dir_.Str() + "/received"});
  fs::create_directories(dir_.Path() / names.folder / "lines");
  fs::create_symlink(device.LinePath(), dir_.Path() / names.folder / names.machine);
  dir_.WriteFile(names.job_file, names.machine + " " + names.archive + "\n");

  PtyOptions options = FleetRun(dir_, tmux_, {names.job_file});
  options.stdout_file = dir_.Str() + "/stdout";
  PtyProcess run(options);
  const std::string window = "=" + c.session + ":1";
  ASSERT_TRUE(tmux_.WaitFor(window, [](const std::string& s) { return Has(s, kCompletion); }))
      << tmux_.Run({"list-windows", "-a"}).out << ReadWholeFile(dir_.Str() + "/stdout");

  EXPECT_EQ(Format(window, "#{session_name}"), c.session + "\n");
  EXPECT_EQ(Format(window, "#{window_name}"), names.window + "\n");
  EXPECT_EQ(Format(window, "#{pane_current_path}"), (dir_.Path() / names.folder).string() + "\n");
  ASSERT_TRUE(AnswerToTheEnd(c.session)) << tmux_.Capture("=" + c.session + ":0");
  run.Send("q");
  EXPECT_EQ(run.WaitExit(), ExitStatus::Code(0)) << ReadWholeFile(dir_.Str() + "/stdout");

  EXPECT_EQ(ReadWholeFile(dir_.Str() + "/received"), archive);
  EXPECT_EQ(tmux_.Run({"list-sessions", "-F", "#{session_name}"}).out, "");
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir_.Path())) {
    EXPECT_NE(e.path().filename(), "PWNED") << "a name ran as a command";
    if (e.path().parent_path() == dir_.Path() / "state/kavendo") {
      EXPECT_EQ(e.path().extension(), ".log") << "left behind: " << e.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Names, FleetNamesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<NameCase>& p) { return p.param.label; });

// Every port mapped and named in the environment, two jobs on lines given
// directly: neither runs under the name of the port it borrows, and each
// writes its own trace beside the one given (relative to where the fleet was
// started, not the job's folder).
TEST_F(FleetRunTest, ALineGivenDirectlyHasNoOtherMachinesNameAndItsOwnTrace) {
  const std::string a = NumberedLines("alpha", 1, 4) + "\x04";
  const std::string b = NumberedLines("beta", 1, 6) + "\x04";
  dir_.WriteFile("lot/a.640", a);
  dir_.WriteFile("lot/b.640", b);
  dir_.WriteFile("pelm/info/a.inf", kThreeLineInfoFile);
  dir_.WriteFile("pelm/info/b.inf", kThreeLineInfoFile);
  DeviceProcess first(KAVENDO_DEVICE_BINARY, {"--output", dir_.Str() + "/out-a"});
  DeviceProcess second(KAVENDO_DEVICE_BINARY, {"--output", dir_.Str() + "/out-b"});
  dir_.WriteFile("lot/direct.jobs", first.LinePath() + " a.640\n" + second.LinePath() + " b.640\n");

  PtyOptions options = FleetRun(dir_, tmux_, {"--detach", "lot/direct.jobs"});
  for (int n = 1; n <= 4; ++n) {
    const std::string port = "KAVENDO_COM" + std::to_string(n);
    options.env[port] = dir_.Str() + "/no-tty" + std::to_string(n);
    options.env[port + "_NAME"] = "drill-" + std::to_string(n);
  }
  options.env["KAVENDO_LOG"] = dir_.Str() + "/runs.log";
  options.env["KAVENDO_TRACE"] = "trace.txt";
  PtyProcess run(options);
  ASSERT_EQ(run.WaitExit(), ExitStatus::Code(0));
  ASSERT_TRUE(AnswerToTheEnd("direct")) << tmux_.Capture("=direct:0");

  EXPECT_EQ(ReadWholeFile(dir_.Str() + "/out-a"), a);
  EXPECT_EQ(ReadWholeFile(dir_.Str() + "/out-b"), b);
  const std::string log = ReadWholeFile(dir_.Str() + "/runs.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_FALSE(Has(log, "drill-")) << log;
  EXPECT_FALSE(Has(tmux_.Capture("=direct:0"), "drill-")) << tmux_.Capture("=direct:0");
  EXPECT_FALSE(fs::exists(dir_.Path() / "trace.txt"));
  EXPECT_FALSE(fs::exists(dir_.Path() / "lot/trace.txt"));
  // Under the fleet's own stem, the name of its state file.
  std::vector<std::string> traces;
  for (const fs::directory_entry& e : fs::directory_iterator(dir_.Path())) {
    if (e.path().filename().string().starts_with("trace.")) {
      traces.push_back(e.path().filename().string());
      EXPECT_GT(fs::file_size(e.path()), 0u) << e.path();
    }
  }
  std::sort(traces.begin(), traces.end());
  ASSERT_EQ(traces.size(), 2u);
  const std::regex named("trace\\.(fleet-direct-[0-9]{8}-[0-9]{6})\\.job1\\.txt");
  std::smatch stem;
  ASSERT_TRUE(std::regex_match(traces[0], stem, named)) << traces[0];
  EXPECT_EQ(traces[1], "trace." + stem[1].str() + ".job2.txt");
  EXPECT_TRUE(fs::exists(dir_.Path() / ("state/kavendo/" + stem[1].str() + ".state")));
  tmux_.Keys("=direct:0", {"q"});
}

}  // namespace
}  // namespace ktest

namespace ktest {
namespace {

// Two job files of one name in two folders, their fleets started at once, on
// one tmux server or on two: each fleet names a session of its own and runs
// exactly its own jobs, whatever the clock says.
class TwoFleetsTest : public FleetRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoFleetsTest, EachRunsItsOwnJobs) {
  const bool two_servers = GetParam();
  TmuxServer other;
  const TmuxServer& second_server = two_servers ? other : tmux_;
  const std::string a = NumberedLines("alpha", 1, 3) + "\x04";
  const std::string b1 = NumberedLines("beta", 1, 5) + "\x04";
  const std::string b2 = NumberedLines("gamma", 1, 7) + "\x04";
  dir_.WriteFile("a/a.640", a);
  dir_.WriteFile("b/b1.640", b1);
  dir_.WriteFile("b/b2.640", b2);
  for (const char* stem : {"a", "b1", "b2"})
    dir_.WriteFile("pelm/info/" + std::string(stem) + ".inf", kThreeLineInfoFile);
  DeviceProcess device_a(KAVENDO_DEVICE_BINARY, {"--output", dir_.Str() + "/out-a"});
  DeviceProcess device_b1(KAVENDO_DEVICE_BINARY, {"--output", dir_.Str() + "/out-b1"});
  DeviceProcess device_b2(KAVENDO_DEVICE_BINARY, {"--output", dir_.Str() + "/out-b2"});
  dir_.WriteFile("a/x.jobs", device_a.LinePath() + " a.640\n");
  dir_.WriteFile("b/x.jobs",
                 device_b1.LinePath() + " b1.640\n" + device_b2.LinePath() + " b2.640\n");

  PtyOptions first = FleetRun(dir_, tmux_, {"--detach", "a/x.jobs"});
  first.stdout_file = dir_.Str() + "/stdout-a";
  PtyOptions second = FleetRun(dir_, second_server, {"--detach", "b/x.jobs"});
  second.stdout_file = dir_.Str() + "/stdout-b";
  PtyProcess run_a(first);
  PtyProcess run_b(second);
  ASSERT_EQ(run_a.WaitExit(), ExitStatus::Code(0)) << ReadWholeFile(first.stdout_file);
  ASSERT_EQ(run_b.WaitExit(), ExitStatus::Code(0)) << ReadWholeFile(second.stdout_file);

  const std::regex said("([0-9]+) jobs run in tmux session (\\S+);");
  std::smatch match_a, match_b;
  const std::string printed_a = ReadWholeFile(first.stdout_file);
  const std::string printed_b = ReadWholeFile(second.stdout_file);
  ASSERT_TRUE(std::regex_search(printed_a, match_a, said)) << printed_a;
  ASSERT_TRUE(std::regex_search(printed_b, match_b, said)) << printed_b;
  EXPECT_EQ(match_a[1], "1");
  EXPECT_EQ(match_b[1], "2");
  const std::string session_a = match_a[2], session_b = match_b[2];
  if (!two_servers) {
    EXPECT_NE(session_a, session_b);
  }
  int logs = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(dir_.Path() / "state/kavendo"))
    logs += e.path().extension() == ".log";
  EXPECT_EQ(logs, 2) << "a log of each fleet's own";
  auto windows = [](const TmuxServer& server, const std::string& session) {
    return server.Run({"list-windows", "-t", "=" + session, "-F", "#{window_name}"}).out;
  };
  EXPECT_EQ(windows(tmux_, session_a), "overview\n" + device_a.LinePath() + "\n");
  EXPECT_EQ(windows(second_server, session_b),
            "overview\n" + device_b1.LinePath() + "\n" + device_b2.LinePath() + "\n");

  ASSERT_TRUE(AnswerToTheEnd(tmux_, session_a)) << tmux_.Capture("=" + session_a + ":0");
  ASSERT_TRUE(AnswerToTheEnd(second_server, session_b))
      << second_server.Capture("=" + session_b + ":0");
  EXPECT_EQ(ReadWholeFile(dir_.Str() + "/out-a"), a);
  EXPECT_EQ(ReadWholeFile(dir_.Str() + "/out-b1"), b1);
  EXPECT_EQ(ReadWholeFile(dir_.Str() + "/out-b2"), b2);
  EXPECT_TRUE(Has(tmux_.Capture("=" + session_a + ":0"), "1 run: 1 completed"));
  EXPECT_TRUE(Has(second_server.Capture("=" + session_b + ":0"), "2 runs: 2 completed"));
}

// Started from a shell inside tmux, the fleet switches that client to its
// session; q takes the client back to the session it came from, not out of
// tmux, while the jobs run and again once the session is closed.
TEST_F(FleetRunTest, InsideTmuxQGoesBackToTheSessionItCameFrom) {
  dir_.WriteFile("a.640", NumberedLines("alpha", 1, 2) + "\x04");
  dir_.WriteFile("pelm/info/a.inf", kThreeLineInfoFile);
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--output", dir_.Str() + "/out-a"});
  dir_.WriteFile("inside.jobs", device.LinePath() + " a.640\n");
  PtyProcess client(FleetFromATmuxShell(dir_, tmux_, "inside.jobs"));
  auto client_session = [&] { return tmux_.Clients("#{client_session}"); };
  ASSERT_TRUE(tmux_.WaitFor("=inside:1", [&](const std::string& s) {
    return Has(s, kCompletion) && client_session() == "inside\n";
  })) << client_session();

  tmux_.Keys("=inside:0", {"q"});
  EXPECT_TRUE(tmux_.WaitFor("=shell:0", [&](const std::string&) {
    return client_session() == "shell\n";
  })) << client_session();
  EXPECT_TRUE(tmux_.HasSession("inside")) << "the jobs go on";

  tmux_.Run({"switch-client", "-t", "=inside"});
  ASSERT_TRUE(AnswerToTheEnd("inside")) << tmux_.Capture("=inside:0");
  tmux_.Keys("=inside:0", {"q"});
  EXPECT_TRUE(tmux_.WaitFor("=shell:0", [&](const std::string&) {
    return !tmux_.HasSession("inside") && client_session() == "shell\n";
  })) << client_session();
  EXPECT_EQ(ReadWholeFile(dir_.Str() + "/out-a"), NumberedLines("alpha", 1, 2) + "\x04");
}

// `flock LOCK kavendo-fleet ...`, as a cron job keeps two fleets apart: the
// lock ends with the command, not with the tmux server it started.
TEST_F(FleetRunTest, ALockHeldByTheCommandIsNotKeptByTheTmuxServer) {
  dir_.WriteFile("a.640", NumberedLines("alpha", 1, 2) + "\x04");
  dir_.WriteFile("locked.jobs", dir_.Str() + "/no-tty a.640\n");
  const std::string lock = dir_.WriteFile("LOCK", "").string();
  PtyOptions options = FleetRun(dir_, tmux_, {});
  options.program = "/usr/bin/flock";
  options.args = {lock,           KAVENDO_FLEET_BINARY, "--socket",
                  tmux_.Socket(), "--detach",           "locked.jobs"};
  PtyProcess run(options);
  ASSERT_EQ(run.WaitExit(), ExitStatus::Code(0));
  ASSERT_TRUE(tmux_.HasSession("locked"));
  const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the lock is still held";
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Servers, TwoFleetsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "TwoServers" : "OneServer";
                         });

}  // namespace
}  // namespace ktest
