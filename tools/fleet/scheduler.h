// The fleet's scheduling, run by the overview inside the tmux session (so that
// it goes on when the operator's connection drops): each job in a window of its
// own, jobs on different lines at once (at most `max`), jobs on one line one
// after another in the job file's order; a job ends when its run has ended and
// its log line is read.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "plan.h"
#include "run_log.h"
#include "summary.h"
#include "tmux.h"

namespace fleet {

enum class Stage { kQueued, kRunning, kEnded };

struct JobRun {
  Job job;
  Stage stage = Stage::kQueued;
  std::string window_id;  // tmux's @N, unique for the server's life
  int window = -1;        // the window's number, as the operator selects it
  std::string title;      // the run's terminal title
  bool dead = false;
  int dead_status = 0;
  std::chrono::steady_clock::time_point dead_since;
  std::optional<LogEntry> log;
  std::string end;  // how it ended where no log line tells
};

// The queued jobs that may start now, in the job file's order: no earlier job
// on the same line is unfinished, and fewer than `max` (0: any number) run.
std::vector<std::size_t> JobsToStart(const std::vector<JobRun>& runs, int max);

// What a job's row says: its progress, that it waits, or how it ended.
std::string JobState(const std::vector<JobRun>& runs, std::size_t index, int max);

class Scheduler {
 public:
  explicit Scheduler(Plan plan);

  // One look at the windows and the log, then the jobs that may start.
  void Tick();
  bool AllEnded() const;
  const std::vector<JobRun>& Runs() const { return runs_; }
  const Plan& ThePlan() const { return plan_; }
  const Tmux& TheTmux() const { return tmux_; }
  std::vector<SummaryRow> Summary() const;

 private:
  void LookAtWindows();
  void ClaimLogLines();
  bool Start(JobRun& run);

  Plan plan_;
  Tmux tmux_;
  std::vector<JobRun> runs_;
  std::int64_t log_offset_;
  std::vector<LogEntry> unclaimed_;
};

}  // namespace fleet
