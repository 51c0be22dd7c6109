// The fleet's scheduling rules, and the start of its owner (owner.h) in a
// process of its own outside the tmux session's windows, so that closing one,
// the overview's included, ends nothing: each job in a window of its own, jobs
// on different lines at once (at most `max`), jobs on one line one after
// another in the job file's order; a job ends when its run has ended, its log
// line (written before the run's end) read.
#pragma once

#include <string>
#include <vector>

#include "state/state.h"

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

// Whether the owner of the fleet whose state file is `state_path` still
// stands (it answers at its socket).
bool OwnerAnswers(const std::string& state_path);

// A fleet's state as left by an owner that is gone: the log lines written
// since (ClaimLinesSince), and a fleet not over called cut short.
FleetState WithoutOwner(FleetState state);

// Starts `program --schedule STATE` in a session of its own with no terminal,
// nothing of this process's open files and no parent to wait for it; false,
// with `error` said, when it could not be started or did not stand (owner.h).
bool SpawnScheduler(const std::string& program, const std::string& state_path, std::string& error);

}  // namespace fleet
