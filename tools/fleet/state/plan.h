// The checked jobs and where everything goes, as the starting command hands
// them to the fleet's scheduler and overview: the first part of its state
// file (state.h), so that they run exactly as the job file was checked. Data
// only: which program runs a job is never taken from a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/jobs.h"

namespace fleet {

struct Plan {
  std::string session;
  std::string socket;    // tmux -L NAME; "" for the default server
  std::string job_file;  // as named on the command line, for the heading
  std::string folder;    // the job file's folder: each run starts there
  std::string stem;      // the state file's name without ".state": unique to the fleet
  std::string log;
  std::string trace;  // KAVENDO_TRACE made absolute; each job writes its own beside it
  int max = 0;        // at most this many at once; 0 for no limit
  std::vector<Job> jobs;
};

// What is wrong with a file read back: the first bad record, by its line.
struct BadRecord {
  int line = 0;  // 0: the file as a whole
  std::string reason;
};

// "FILE:LINE: reason" (or "FILE: reason"), the file's name escaped.
std::string BadRecordText(const std::string& file, const BadRecord& bad);

// Reads `fields` into `plan` when they are one of the plan's records: true
// when they were, with what is wrong with them in `bad` ("" when nothing).
bool ReadPlanRecord(const std::vector<std::string>& fields, Plan& plan, std::string& bad);

// The plan as lines of tab-separated fields, and back; lines the plan does not
// know are left to others (the state file's own). Never throws: a bad record,
// or no session or job, is nullopt with the reason in `bad` when given.
std::string PlanText(const Plan& plan);
std::optional<Plan> PlanFromText(const std::string& text, BadRecord* bad = nullptr);

}  // namespace fleet
