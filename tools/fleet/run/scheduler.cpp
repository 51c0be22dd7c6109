#include "run/scheduler.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

#include "pc/record/run_format.h"
#include "pc/text_escape.h"
#include "run/job_window.h"
#include "run/stop_signal.h"

namespace fleet {

namespace {

// A run's log line is written before its process ends; a dead run without one
// after this long wrote none (the log could not be written).
constexpr std::chrono::seconds kLogLineGrace{2};
constexpr auto kTick = std::chrono::milliseconds(500);
constexpr auto kStatusWait = std::chrono::seconds(1);

}  // namespace

std::vector<std::size_t> JobsToStart(const std::vector<JobRun>& runs, int max) {
  std::vector<std::size_t> start;
  int running = 0;
  for (const JobRun& r : runs)
    if (r.stage == Stage::kRunning) ++running;
  std::map<std::string, bool> line_taken;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const JobRun& r = runs[i];
    bool& taken = line_taken[r.job.line_key];
    if (r.stage == Stage::kEnded) continue;
    if (r.stage == Stage::kQueued && !taken && (max == 0 || running < max)) {
      start.push_back(i);
      ++running;
    }
    taken = true;
  }
  return start;
}

bool IsRunsLine(const LogEntry& entry, const JobRun& run) {
  return !run.run_id.empty() && entry.Has(pc::log_field::kRun) &&
         entry.Field(pc::log_field::kRun) == run.run_id;
}

bool ClaimLogLine(std::vector<JobRun>& runs, LogLine& line) {
  for (JobRun& run : runs) {
    if (run.stage == Stage::kEnded || run.log || !IsRunsLine(line.entry, run)) continue;
    run.log_line = std::move(line.text);
    run.log = std::move(line.entry);
    return true;
  }
  return false;
}

void ClaimLinesSince(FleetState& state) {
  for (LogLine& line : ReadNewEntries(state.plan.log, state.log_read))
    ClaimLogLine(state.runs, line);
  for (JobRun& run : state.runs)
    if (run.log) run.stage = Stage::kEnded;
}

Scheduler::Scheduler(FleetState state) : state_(std::move(state)), tmux_(state_.plan.socket) {}

bool Scheduler::AnyRunning() const {
  for (const JobRun& r : state_.runs)
    if (r.stage == Stage::kRunning) return true;
  return false;
}

void Scheduler::Tick() {
  LookAtWindows();
  ClaimLogLines();
  if (!session_lost_.empty()) return;
  for (std::size_t i : JobsToStart(state_.runs, state_.plan.max)) {
    if (!Start(state_.runs[i])) {
      state_.runs[i].stage = Stage::kEnded;
      state_.runs[i].end = "window not made";
    }
  }
}

void Scheduler::Cut(const std::string& cause) {
  state_.phase = FleetPhase::kCut;
  state_.cause = cause;
}

void Scheduler::LookAtWindows() {
  const CommandResult listed = tmux_.Run({"list-panes", "-s", "-t", "=" + state_.plan.session, "-F",
                                          "#{window_id}\t#{pane_dead}\t#{pane_dead_status}\t#{pane_"
                                          "dead_signal}\t#{pid}\t#{pane_title}"});
  const auto now = std::chrono::steady_clock::now();
  if (listed.status != 0) {
    // Nothing of the session is left: every run in it has been ended.
    if (session_lost_.empty()) {
      session_lost_ = tmux_.Run({"list-sessions"}).status == 0 ? "the tmux session was closed"
                                                               : "the tmux server ended";
    }
    for (JobRun& run : state_.runs) {
      if (run.stage != Stage::kRunning || run.dead) continue;
      run.dead = true;
      run.dead_since = now;
      run.end = "cut off";
    }
    return;
  }
  std::map<std::string, std::vector<std::string>> panes;
  for (std::vector<std::string>& f : TabbedLines(listed.out))
    if (f.size() >= 6) panes[f[0]] = std::move(f);
  for (JobRun& run : state_.runs) {
    if (run.stage != Stage::kRunning || run.dead) continue;
    auto it = panes.find(run.window_id);
    if (it == panes.end()) {
      // Closed by hand: whatever its log line says, once read, or this.
      run.dead = true;
      run.dead_since = now;
      run.end = "window closed";
      continue;
    }
    const std::vector<std::string>& pane = it->second;
    // A dead pane's title is tmux's own again, no longer the run's.
    if (pane[1] != "1") run.title = pane[5];
    if (pane[1] == "1" && pane[2].empty() && pane[3].empty()) {
      // tmux marks a pane dead when its terminal closes, and has its status
      // once it has reaped the process; a server that missed the child's
      // SIGCHLD (seen with 3.3a) is reminded.
      if (run.status_awaited_since == std::chrono::steady_clock::time_point{}) {
        run.status_awaited_since = now;
      } else if (const int server = std::atoi(pane[4].c_str());
                 server > 1 && now - run.status_awaited_since >= kStatusWait) {
        kill(server, SIGCHLD);
      }
    }
    if (pane[1] == "1" && (!pane[2].empty() || !pane[3].empty())) {
      run.dead = true;
      run.dead_since = now;
      run.end = !pane[3].empty()
                    ? "ended by " + pc::SignalName(std::atoi(pane[3].c_str())) + ", no log line"
                : std::atoi(pane[2].c_str()) == kFolderNotEntered
                    ? "job folder not entered"
                    : "exit status " + pane[2] + ", no log line";
    }
  }
}

void Scheduler::ClaimLogLines() {
  for (LogLine& line : ReadNewEntries(state_.plan.log, state_.log_read))
    ClaimLogLine(state_.runs, line);
  const auto now = std::chrono::steady_clock::now();
  for (JobRun& run : state_.runs) {
    if (run.stage != Stage::kRunning || !run.dead) continue;
    if (run.log || now - run.dead_since >= kLogLineGrace) run.stage = Stage::kEnded;
  }
}

bool Scheduler::Start(JobRun& run) {
  // The window is made with a placeholder, set to exactly 80x25 whatever the
  // attached clients' sizes, and only then given the run, which so starts on
  // a screen of the size it was made for.
  const Plan& plan = state_.plan;
  const std::string target = "=" + plan.session + ":";
  const CommandResult made =
      tmux_.Run({"new-window", "-d", "-P", "-F", "#{window_id}\t#{window_index}", "-t", target,
                 "-n", FormatLiteral(pc::EscapedText(run.job.machine)), "cat"});
  const std::vector<std::vector<std::string>> lines = TabbedLines(made.out);
  if (made.status != 0 || lines.empty() || lines[0].size() != 2) return false;
  run.window_id = lines[0][0];
  run.window = std::atoi(lines[0][1].c_str());
  const std::string& id = run.window_id;
  std::vector<std::string> respawn = {"respawn-pane", "-k", "-t", id};
  const std::vector<std::string> job =
      JobWindowArgs(plan, static_cast<std::size_t>(&run - state_.runs.data()), run.run_id);
  respawn.insert(respawn.end(), job.begin(), job.end());
  const CommandResult started =
      tmux_.RunAll({{"set-option", "-w", "-t", id, "window-size", "manual"},
                    {"resize-window", "-t", id, "-x", "80", "-y", "25"},
                    {"set-option", "-w", "-t", id, "remain-on-exit", "on"},
                    respawn});
  if (started.status != 0) {
    tmux_.Run({"kill-window", "-t", id});  // no placeholder left behind
    return false;
  }
  run.stage = Stage::kRunning;
  return true;
}

int RunScheduler(const std::string& state_path) {
  std::optional<FleetState> read = ReadState(state_path);
  if (!read) return 2;
  CatchStopSignals();
  std::signal(SIGPIPE, SIG_IGN);
  // Job windows from 1 on, whatever is closed: window 0 stays the overview's,
  // for --attach to make again.
  Tmux(read->plan.socket)
      .Run({"set-option", "-t", "=" + read->plan.session + ":", "base-index", "1"});
  Scheduler scheduler(std::move(*read));
  FleetState& state = scheduler.State();
  state.scheduler_pid = static_cast<int>(getpid());
  state.phase = FleetPhase::kRunning;
  std::string written;
  auto save = [&] {
    const std::string text = StateText(state);
    if (text != written && WriteState(state_path, state)) written = text;
  };
  for (;;) {
    if (StopSignal() != 0) {
      scheduler.Cut("the scheduler was ended by " + pc::SignalName(StopSignal()));
      save();
      return 1;
    }
    scheduler.Tick();
    if (!scheduler.SessionLost().empty() && !scheduler.AnyRunning()) {
      scheduler.Cut(scheduler.SessionLost());
      save();
      return 1;
    }
    if (state.AllEnded()) {
      state.phase = FleetPhase::kEnded;
      save();
      return 0;
    }
    save();
    poll(nullptr, 0, static_cast<int>(kTick.count()));
  }
}

bool SpawnScheduler(const std::string& program, const std::string& state_path, std::string& error) {
  // The grandchild tells through this pipe why it could not run the program;
  // end of file (closed on exec) is success.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    return false;
  }
  const pid_t child = fork();
  if (child < 0) {
    error = std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    setsid();
    if (fork() != 0) _exit(0);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    std::vector<std::string> args = {program, "--schedule", state_path};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    const int why = errno;
    if (write(report[1], &why, sizeof why) < 0) _exit(127);
    _exit(127);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int why = 0;
  ssize_t n;
  while ((n = read(report[0], &why, sizeof why)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n > 0) {
    error = std::strerror(why);
    return false;
  }
  return true;
}

}  // namespace fleet
