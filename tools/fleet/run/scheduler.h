// The fleet's scheduling, in a process of its own outside the tmux session's
// windows (so that closing one, the overview's included, ends nothing): each
// job in a window of its own, jobs on different lines at once (at most `max`),
// jobs on one line one after another in the job file's order; a job ends when
// its run has ended and its log line is read. Where it stands goes to the
// fleet's state file after every look.
#pragma once

#include <string>
#include <vector>

#include "state/state.h"
#include "tmux/tmux.h"

namespace fleet {

// The queued jobs that may start now, in the job file's order: no earlier job
// on the same line is unfinished, and fewer than `max` (0: any number) run.
std::vector<std::size_t> JobsToStart(const std::vector<JobRun>& runs, int max);

// Whether `entry` is the log line of `run`: it carries the run's id. A line
// without an id, or with another, is never a job's.
bool IsRunsLine(const LogEntry& entry, const JobRun& run);

// Gives `line` to the job whose run wrote it (still unended, with no line
// yet); false when it is none of theirs.
bool ClaimLogLine(std::vector<JobRun>& runs, LogLine& line);

// The log lines written since the scheduler's last look, given to the jobs
// whose runs wrote them (and those jobs ended): once the scheduling has been
// cut short, a job's window may have gone on, and its line is its record.
void ClaimLinesSince(FleetState& state);

class Scheduler {
 public:
  explicit Scheduler(FleetState state);

  // One look at the windows and the log, then the jobs that may start.
  void Tick();
  // The session or its whole tmux server went away ("" while it stands).
  const std::string& SessionLost() const { return session_lost_; }
  // Whether a job still runs as far as the scheduler can tell.
  bool AnyRunning() const;
  // The scheduling ends before its jobs: the cause kept for the summary.
  void Cut(const std::string& cause);

  FleetState& State() { return state_; }
  const FleetState& State() const { return state_; }

 private:
  void LookAtWindows();
  void ClaimLogLines();
  bool Start(JobRun& run);

  FleetState state_;
  Tmux tmux_;
  std::string session_lost_;
};

// kavendo-fleet --schedule STATE: ticks until every job has ended (0) or the
// scheduling is cut by a signal or by the session's end (1).
int RunScheduler(const std::string& state_path);

// Starts `program --schedule STATE` in a session of its own with no terminal,
// nothing of this process's open files and no parent to wait for it; false,
// with `error` said, when it could not be started.
bool SpawnScheduler(const std::string& program, const std::string& state_path, std::string& error);

}  // namespace fleet
