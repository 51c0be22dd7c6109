// The fleet's owner works from events: what it does while jobs start, while
// they wait, and when tmux stops answering, seen from outside as an operator
// (or another program) would see it: the state file, tmux's windows, strace.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace ktest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kCompletion = "OK! , nyomjon space-t !";

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// A fleet's state file as the test reads it: the owner's pid, the phase, and
// each job's stage by its number (1 for the first).
struct StateSeen {
  int owner = 0;
  std::string phase;
  std::map<int, std::string> stages;
};

std::optional<StateSeen> ReadFleetState(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".state") continue;
    std::ifstream in(entry.path());
    StateSeen seen;
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, std::regex("^fleet\t([a-z]+)\t([0-9]+)\t"))) {
        seen.phase = m[1];
        seen.owner = std::stoi(m[2]);
      } else if (std::regex_search(line, m, std::regex("^run\t([0-9]+)\t([a-z]+)\t"))) {
        seen.stages[std::stoi(m[1]) + 1] = m[2];
      }
    }
    if (seen.owner != 0) return seen;
  }
  return std::nullopt;
}

// The process ids in `pid`'s tree (itself first).
std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> found;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; in >> child;) found.push_back(child);
  return found;
}

class FleetEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    if (!TmuxTestable(why_not)) GTEST_SKIP() << why_not;
  }
  std::string File(const std::string& name) const { return dir_.Str() + "/" + name; }
  std::filesystem::path StateFolder() const { return dir_.Path() / "state/kavendo"; }
  std::string PanePid(const std::string& target) const {
    std::string pid = tmux_.Run({"display-message", "-p", "-t", target, "#{pane_pid}"}).out;
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    return pid;
  }

  TempDir dir_;
  TmuxServer tmux_;
};

// A SIGTERM that comes while jobs are being started cuts the scheduling there:
// the state names each job started so far, and only those (no window stands
// for a job it calls queued), the rest never start, and the summary says so.
TEST_F(FleetEventsTest, ASigtermWhileJobsStartLeavesTheRestQueued) {
  dir_.WriteFile("a.640", "one line\r\n\x04");
  std::string jobs;
  for (int i = 0; i < 150; ++i) jobs += File("missing-" + std::to_string(i)) + " a.640\n";
  dir_.WriteFile("many.jobs", jobs);
  PtyOptions options = FleetRun(dir_, tmux_, {"--detach", "--max", "150", "many.jobs"});
  PtyProcess start(options);
  ASSERT_EQ(start.WaitExit(), ExitStatus::Code(0));

  std::optional<StateSeen> seen;
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    seen = ReadFleetState(StateFolder());
    if (seen && std::count_if(seen->stages.begin(), seen->stages.end(),
                              [](const auto& s) { return s.second != "queued"; }) > 0)
      break;
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_TRUE(seen);
  ASSERT_EQ(kill(seen->owner, SIGTERM), 0);
  while (kill(seen->owner, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  seen = ReadFleetState(StateFolder());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->phase, "cut");
  std::set<int> queued;
  for (const auto& [job, stage] : seen->stages)
    if (stage == "queued") queued.insert(job);
  EXPECT_FALSE(queued.empty()) << "every job was started before the signal was heard";
  std::istringstream windows(
      tmux_.Run({"list-windows", "-t", "=many", "-F", "#{window_index}"}).out);
  for (int window; windows >> window;)
    EXPECT_FALSE(queued.contains(window)) << "window " << window << " of a job called queued";

  std::error_code ec;
  std::string state;
  for (const auto& entry : std::filesystem::directory_iterator(StateFolder(), ec))
    if (entry.path().extension() == ".state") state = entry.path().string();
  PtyOptions summary = FleetRun(dir_, tmux_, {});
  summary.args = {"--summary", state};
  summary.stdout_file = File("summary");
  PtyProcess shown(summary);
  EXPECT_EQ(shown.WaitExit(), ExitStatus::Code(1));
  const std::string printed = ReadWholeFile(File("summary"));
  EXPECT_TRUE(Has(printed, "the scheduling was cut short: the scheduler was ended by SIGTERM"))
      << printed;
  EXPECT_TRUE(Has(printed, "never started: jobs ")) << printed;
}

// While every job waits for its operator, none of the fleet's own processes
// (its owner, the overview, each job's first process) starts a process.
TEST_F(FleetEventsTest, NothingIsStartedWhileEveryJobWaits) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  dir_.WriteFile("a.640", "one line\r\n\x04");
  std::vector<std::unique_ptr<DeviceProcess>> devices;
  std::string jobs;
  for (int i = 0; i < 4; ++i) {
    devices.push_back(std::make_unique<DeviceProcess>(KAVENDO_DEVICE_BINARY));
    jobs += devices.back()->LinePath() + " a.640\n";
  }
  dir_.WriteFile("four.jobs", jobs);
  PtyProcess start(FleetRun(dir_, tmux_, {"--detach", "four.jobs"}));
  ASSERT_EQ(start.WaitExit(), ExitStatus::Code(0));
  for (int window = 1; window <= 4; ++window) {
    ASSERT_TRUE(tmux_.WaitFor("=four:" + std::to_string(window), [](const std::string& s) {
      return Has(s, kCompletion);
    })) << tmux_.Capture("=four:" + std::to_string(window));
  }
  const std::optional<StateSeen> seen = ReadFleetState(StateFolder());
  ASSERT_TRUE(seen);
  std::vector<std::string> args = {
      "/usr/bin/strace",          "-f", "-qq", "-o", File("strace"), "-e", "trace=process", "-p",
      std::to_string(seen->owner)};
  for (int window = 0; window <= 4; ++window)
    args.insert(args.end(), {"-p", PanePid("=four:" + std::to_string(window))});
  const pid_t tracer = fork();
  if (tracer == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::this_thread::sleep_for(seconds(3));
  kill(tracer, SIGINT);
  int status = 0;
  waitpid(tracer, &status, 0);
  const std::string traced = ReadWholeFile(File("strace"));
  ASSERT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
  for (const char* call : {"execve(", "fork(", "vfork(", "clone(", "clone3("})
    EXPECT_FALSE(Has(traced, call)) << traced;
  for (int window = 1; window <= 4; ++window)
    tmux_.Keys("=four:" + std::to_string(window), {"Space"});
}

// A tmux server that stops answering holds no one: the owner gives its
// command up after the deadline, and the attached command (its client stuck
// on the same server) ends with status 1, naming the command.
TEST_F(FleetEventsTest, AStoppedTmuxServerEndsTheFleetNamingTheCommand) {
  dir_.WriteFile("a.640", "one line\r\n\x04");
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--silent"});
  dir_.WriteFile("stop.jobs", device.LinePath() + " a.640\n" + device.LinePath() + " a.640\n");
  PtyOptions options = FleetRun(dir_, tmux_, {"stop.jobs"});
  options.stdout_file = File("stdout");
  PtyProcess run(options);
  ASSERT_TRUE(tmux_.WaitFor("=stop:0", [](const std::string& s) {
    return Has(s, "waiting for the device") && Has(s, "queued after job 1");
  })) << tmux_.Capture("=stop:0");
  // Job 1's kavendo: the window's first process's child (or that process).
  const pid_t pane = std::stoi(PanePid("=stop:1"));
  std::vector<pid_t> job = Children(pane);
  if (job.empty()) job.push_back(pane);
  const pid_t server =
      std::stoi(tmux_.Run({"display-message", "-p", "-t", "=stop:0", "#{pid}"}).out);
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  // Job 1's end: the owner now starts job 2, and tmux does not answer.
  kill(job[0], SIGTERM);
  const std::optional<ExitStatus> ended = run.WaitExit(seconds(30));
  kill(server, SIGCONT);
  EXPECT_EQ(ended, ExitStatus::Code(1));
  const std::string printed = ReadWholeFile(File("stdout"));
  EXPECT_TRUE(Has(printed, "tmux did not answer new-window within 5 s")) << printed;
  EXPECT_TRUE(Has(printed, "never started: job 2")) << printed;
}

// A job whose window was made but could not be given its run (tmux refused
// a later step) fails alone and leaves no window behind; the next job runs.
TEST_F(FleetEventsTest, AJobWhoseStartFailsLeavesNoWindowBehind) {
  dir_.WriteFile("a.640", "one line\r\n\x04");
  DeviceProcess device(KAVENDO_DEVICE_BINARY);
  // tmux as ever, but its respawn-pane given a flag it refuses: as command
  // words, and as lines of control mode.
  const std::string tmux = "/usr/bin/tmux";
  dir_.WriteFile("bin/tmux",
                 "#!/bin/bash\n"
                 "args=()\n"
                 "for a in \"$@\"; do\n"
                 "  if [ \"$a\" = respawn-pane ]; then\n"
                 "    args+=(respawn-pane -Z); else args+=(\"$a\"); fi\n"
                 "done\n"
                 "for a in \"$@\"; do [ \"$a\" = -C ] && {\n"
                 "  sed -u 's/^\"respawn-pane\" /\"respawn-pane\" \"-Z\" /' | exec " +
                     tmux +
                     " \"${args[@]}\"; }; done\n"
                     "exec " +
                     tmux + " \"${args[@]}\"\n");
  ASSERT_EQ(chmod(File("bin/tmux").c_str(), 0755), 0);
  dir_.WriteFile("fail.jobs", device.LinePath() + " a.640\n");
  PtyOptions options = FleetRun(dir_, tmux_, {"--detach", "fail.jobs"});
  options.env["PATH"] = File("bin") + ":" + std::getenv("PATH");
  PtyProcess start(options);
  ASSERT_EQ(start.WaitExit(), ExitStatus::Code(0));
  std::string overview;
  ASSERT_TRUE(tmux_.WaitFor("=fail:0", [&](const std::string& s) {
    overview = s;
    return Has(s, "every job has ended");
  })) << tmux_.Capture("=fail:0");
  EXPECT_TRUE(Has(overview, "window not made")) << overview;
  EXPECT_EQ(tmux_.Run({"list-windows", "-t", "=fail", "-F", "#{window_index} #{window_name}"}).out,
            "0 overview\n");
}

// Job N runs in window N, whatever order the jobs start in: a queued job
// started after a later one is in its own number's window, its row says so,
// and its number typed in the overview goes there.
TEST_F(FleetEventsTest, JobNRunsInWindowN) {
  dir_.WriteFile("a.640", "one line\r\n\x04");
  dir_.WriteFile("pelm/info/a.inf", std::string(kThreeLineInfoFile));
  DeviceProcess shared(KAVENDO_DEVICE_BINARY, {"--sessions", "2"});
  DeviceProcess other(KAVENDO_DEVICE_BINARY);
  dir_.WriteFile("order.jobs", shared.LinePath() + " a.640\n" + shared.LinePath() + " a.640\n" +
                                   other.LinePath() + " a.640\n");
  PtyOptions options = FleetRun(dir_, tmux_, {"order.jobs"});
  PtyProcess run(options);
  // Jobs 1 and 3 at once, job 2 after job 1 on the same line.
  ASSERT_TRUE(tmux_.WaitFor("=order:1", [](const std::string& s) { return Has(s, kCompletion); }))
      << tmux_.Capture("=order:1");
  ASSERT_TRUE(tmux_.WaitFor("=order:3", [](const std::string& s) { return Has(s, kCompletion); }))
      << tmux_.Capture("=order:3");
  tmux_.Keys("=order:1", {"Space"});
  ASSERT_TRUE(tmux_.WaitFor("=order:1", [](const std::string& s) { return Has(s, "info3"); }));
  tmux_.Keys("=order:1", {"Escape"});
  std::string overview;
  ASSERT_TRUE(tmux_.WaitFor("=order:0", [&](const std::string& s) {
    overview = s;
    return Has(s, "waits for the operator, window 2");
  })) << tmux_.Capture("=order:0");
  EXPECT_TRUE(tmux_.WaitFor("=order:2", [](const std::string& s) { return Has(s, kCompletion); }))
      << tmux_.Capture("=order:2");
  // Job 2's run id is the one its window's run was given.
  const std::string command =
      tmux_.Run({"display-message", "-p", "-t", "=order:2", "#{pane_start_command}"}).out;
  std::smatch id;
  ASSERT_TRUE(std::regex_search(command, id, std::regex("([0-9]+)-[0-9a-f]{16}"))) << command;
  EXPECT_EQ(id[1], "2") << command;
  run.Send("2");
  auto active = [&] {
    return tmux_.Run({"display-message", "-p", "-t", "=order:", "#{window_index}"}).out;
  };
  EXPECT_TRUE(tmux_.WaitFor("=order:0", [&](const std::string&) { return active() == "2\n"; }))
      << active() << tmux_.Capture("=order:0");
  for (const char* window : {"=order:2", "=order:3"}) tmux_.Keys(window, {"Space"});
}

// A server that goes while every job runs cuts the fleet short, though each
// run, hung up, then says how it ended: the summary names the cause.
TEST_F(FleetEventsTest, AServerGoneWhileEveryJobRunsCutsTheFleetShort) {
  dir_.WriteFile("a.640", "one line\r\n\x04");
  DeviceProcess first(KAVENDO_DEVICE_BINARY, {"--silent"});
  DeviceProcess second(KAVENDO_DEVICE_BINARY, {"--silent"});
  dir_.WriteFile("gone.jobs", first.LinePath() + " a.640\n" + second.LinePath() + " a.640\n");
  PtyOptions options = FleetRun(dir_, tmux_, {"gone.jobs"});
  options.stdout_file = File("stdout");
  PtyProcess run(options);
  ASSERT_TRUE(tmux_.WaitFor("=gone:0", [](const std::string& s) {
    return s.find("2 jobs: 2 running") != std::string::npos;
  })) << tmux_.Capture("=gone:0");
  tmux_.Run({"kill-server"});
  EXPECT_EQ(run.WaitExit(seconds(30)), ExitStatus::Code(1));
  const std::string printed = ReadWholeFile(File("stdout"));
  EXPECT_TRUE(Has(printed, "the scheduling was cut short: the tmux server ended")) << printed;
  EXPECT_TRUE(Has(printed, "SIGHUP")) << printed;
}

}  // namespace
}  // namespace ktest
