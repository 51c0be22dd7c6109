// kavendo-fleet --summary FILE: a run log's runs, or a fleet's state file's
// jobs, each narrowed as the operator asked.
#pragma once

#include <string>

#include "record/shop_log.h"
#include "state/state.h"

namespace fleet {

// The fleet of `state` with only its jobs that `filter` lets through, in their
// order: a job by the machine its job file names, its line, or the machine its
// log line names (its machine field, else its device); by its log line's time,
// and always while it has none (queued, running, cut off, never started: it
// is of this fleet, not of a past one).
FleetState NarrowedFleet(const FleetState& state, const SummaryFilter& filter);

// Whether `filter` narrows anything.
bool Narrows(const SummaryFilter& filter);

// The summary of a fleet's state as --summary prints it, and its status: a
// fleet still running is 1 (its summary is not yet its last), a narrowed one
// counts only the jobs it shows.
struct FleetSummary {
  std::string text;
  int status = 1;
};
FleetSummary SummaryOfState(const FleetState& state, const SummaryFilter& filter);

// Prints the summary of the log or state file at `path` (a state file's jobs
// with the log lines written since), or with `latest` each machine's latest
// completed upload; its status, 2 for a file not read, and 1 when a line of
// it was not understood (they are listed).
int PrintSummary(const std::string& path, const SummaryFilter& filter, bool latest = false);

// Prints a job file of what did not complete, ready to run again: of a
// fleet's state, every job not completed (never-started ones included); of a
// log narrowed to a fleet or a time, its runs that did not complete. A job
// a job file cannot hold (a blank, a byte shown escaped) is a comment.
int PrintFailed(const std::string& path, const SummaryFilter& filter);

// The job file's line of a job, MACHINE ARCHIVE, relative paths made to start
// in `folder` (where its first job file was) unless it is ""; a "# " comment
// naming it escaped where a job file cannot hold it.
std::string JobLine(const std::string& machine, const std::string& archive,
                    const std::string& folder);

}  // namespace fleet
