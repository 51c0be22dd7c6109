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
// with the log lines written since); its status, 2 for a file not read.
int PrintSummary(const std::string& path, const SummaryFilter& filter);

}  // namespace fleet
