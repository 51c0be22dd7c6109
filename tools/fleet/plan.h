// What the starting command hands to the overview in the tmux session: the
// resolved jobs and where everything goes, in a file of its state folder, so
// the overview runs them exactly as the job file was checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jobs.h"

namespace fleet {

struct Plan {
  std::string session;
  std::string socket;    // tmux -L NAME; "" for the default server
  std::string job_file;  // as named on the command line, for the heading
  std::string folder;    // the job file's folder: each run starts there
  std::string kavendo;   // the program each window runs
  std::string log;
  std::string trace;            // KAVENDO_TRACE made absolute; each job writes its own beside it
  std::int64_t log_offset = 0;  // the log's size before the first run
  std::string result;           // where the end summary goes
  int max = 0;                  // at most this many at once; 0 for no limit
  std::vector<Job> jobs;
};

bool WritePlan(const std::string& path, const Plan& plan);
std::optional<Plan> ReadPlan(const std::string& path);

}  // namespace fleet
