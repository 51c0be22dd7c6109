// Window 0 of a fleet's tmux session: the scheduler's process and its screen,
// one row a job, refreshed twice a second. A row's number or Enter on it goes
// to that job's window; q detaches (and once every job has ended, closes the
// session).
#pragma once

#include <string>
#include <vector>

#include "scheduler.h"

namespace fleet {

// The overview's 80x25 screen as text rows: the jobs while they run (from row
// `first` of the list on, `selected` marked), the summary once all have ended.
std::vector<std::string> OverviewRows(const Scheduler& fleet, std::size_t first,
                                      std::size_t selected);

// Runs the overview for the plan in `plan_path`; returns its exit status.
int RunOverview(const std::string& plan_path);

}  // namespace fleet
