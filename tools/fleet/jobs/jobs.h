// The job file: one upload a line, "MACHINE ARCHIVE", '#' comments and blank
// lines allowed; and each MACHINE resolved to the line it stands for.
//
//   JobList list = ParseJobFile(text);           fields and line numbers
//   ResolveJobs(list, settings, folder);         ports, lines, same-line keys
//   for (const JobFileError& e : list.errors) ...  nothing runs when any
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "pc/settings.h"

namespace fleet {

struct Job {
  int line_number = 0;
  std::string machine;  // as written: COM2:, a machine's name, or a line
  std::string archive;  // as written; kavendo forms its paths from it
  // Filled by ResolveJobs:
  std::string port;      // "COM2:", the port the run is given
  std::string line;      // what that port maps to in the run's environment
  std::string line_key;  // jobs with the same key share one line
};

struct JobFileError {
  int line_number = 0;
  std::string message;
};

struct JobList {
  std::vector<Job> jobs;
  std::vector<JobFileError> errors;
};

// A UTF-8 byte-order mark at its start is not part of the first line.
JobList ParseJobFile(std::string_view text);

// The tmux session name for a job file: its name's stem in ASCII letters,
// digits, '-' and '_' (each run of other bytes one '-', none at either end; tmux
// rewrites other names itself, so a later target would miss), at most 32 of
// them, "fleet" when none is left.
std::string SessionBaseName(std::string_view job_file);

// How long the host names of network lines are looked up for, all at once.
inline constexpr std::chrono::milliseconds kLookupLimit{1000};

// Maps each job's MACHINE to a port and a line through the settings; a name
// that is neither a port, a line nor a machine becomes an error of its line.
// `folder` is where relative device paths start (the job file's folder).
// Network lines whose host names resolve to a common address share a key.
void ResolveJobs(JobList& list, const pc::Settings& settings, const std::string& folder);

// What identifies a line: a device by its resolved path (by-id names and
// other symlinks included), a network server by its host and port.
std::string LineKey(const std::string& line, const std::string& folder);

}  // namespace fleet
