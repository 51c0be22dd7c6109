/*
 * Picks the jobs that may start, matches log lines to runs by run id, and starts the owner as a
 * detached process. Log lines are read from the offset kept in the state, which moves on, so a
 * later call on the same state does not meet them again. When no owner is left, WithoutOwner
 * brings its state up to date from the log before judging it.
 */
#include "run/scheduler.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include "pc/process/unique_fd.h"
#include "pc/record/run_format.h"
#include "pc/text_escape.h"
#include "run/report_socket.h"
#include "tmux/tmux.h"

namespace fleet {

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
    // Set for a queued job held back by max too, so that a later job on its line cannot overtake
    // it. With max 2 and the jobs A running, A queued, B queued, only index 2 starts.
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
    // The line is moved from only once a run matches; after false the caller still has it whole.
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

bool OwnerAnswers(const std::string& state_path) {
  return ConnectTo(SocketPath(state_path)).Valid();
}

FleetState WithoutOwner(FleetState state) {
  ClaimLinesSince(state);
  if (!state.Over()) {
    state.phase = FleetPhase::kCut;
    state.cause = "the scheduler ended without a word";
  }
  return state;
}

bool SpawnScheduler(const std::string& program, const std::string& state_path, std::string& error) {
  // The grandchild tells through this pipe why it could not run the program,
  // and the owner it becomes why it could not stand; end of file is success.
  pc::Pipe report = pc::MakePipe();
  if (!report.read) {
    error = std::strerror(errno);
    return false;
  }
  const pid_t child = fork();
  if (child < 0) {
    error = std::strerror(errno);
    return false;
  }
  if (child == 0) {
    setsid();
    // The middle process leads the new session and exits at once. The grandchild, not being a
    // leader, gains no controlling terminal by opening one, and the waitpid below has only the
    // middle process to reap.
    if (fork() != 0) _exit(0);
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    dup2(report.write.Get(), 3);  // the owner's word that it stands
    // Takes effect at execv, so that spare copies of the pipe do not live on in the owner and hold
    // back the reader's end of file.
    close_range(4, ~0U, CLOSE_RANGE_CLOEXEC);
    std::vector<std::string> args = {program, "--schedule", state_path};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    const std::string why = std::strerror(errno);
    if (write(3, why.data(), why.size()) < 0) _exit(127);
    _exit(127);
  }
  // As long as this process held a write end itself, read would never come to end of file.
  report.write.Reset();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The owner stands within tmux's own deadline, or it is not standing.
  std::string why;
  pollfd in{report.read.Get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + kCommandDeadline * 2;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      why = "it did not answer";
      break;
    }
    // A timeout or an interrupted poll goes round again, where the time left is worked out anew.
    if (poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(report.read.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    why.append(buffer, static_cast<std::size_t>(n));
  }
  if (!why.empty()) {
    error = why;
    return false;
  }
  return true;
}

}  // namespace fleet
