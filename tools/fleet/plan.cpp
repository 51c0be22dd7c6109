/*
 * Writes a plan as lines of a name, a tab and a value, with one seven-field line for each job, and
 * reads the same form back. The two functions have to change together, since ReadPlan tells the
 * lines apart by field count and first word.
 */
#include "plan.h"

#include <fstream>
#include <sstream>

#include "tmux.h"

namespace fleet {

// Values are written as they are, so none may hold a tab or a line end.
bool WritePlan(const std::string& path, const Plan& plan) {
  std::ofstream file(path, std::ios::trunc);
  file << "session\t" << plan.session << "\nsocket\t" << plan.socket << "\njob_file\t"
       << plan.job_file << "\nfolder\t" << plan.folder << "\nkavendo\t" << plan.kavendo << "\nlog\t"
       << plan.log << "\nlog_offset\t" << plan.log_offset << "\nresult\t" << plan.result
       << "\nmax\t" << plan.max << "\n";
  for (const Job& j : plan.jobs) {
    file << "job\t" << j.line_number << "\t" << j.machine << "\t" << j.archive << "\t" << j.port
         << "\t" << j.line << "\t" << j.line_key << "\n";
  }
  // Closed before the check, because buffered text may fail to reach the disk only now.
  file.close();
  return static_cast<bool>(file);
}

std::optional<Plan> ReadPlan(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  Plan plan;
  for (const std::vector<std::string>& f : TabbedLines(text.str())) {
    if (f.size() == 2) {
      const std::string& value = f[1];
      if (f[0] == "session") plan.session = value;
      if (f[0] == "socket") plan.socket = value;
      if (f[0] == "job_file") plan.job_file = value;
      if (f[0] == "folder") plan.folder = value;
      if (f[0] == "kavendo") plan.kavendo = value;
      if (f[0] == "log") plan.log = value;
      if (f[0] == "log_offset") plan.log_offset = std::stoll(value);
      if (f[0] == "result") plan.result = value;
      if (f[0] == "max") plan.max = std::stoi(value);
    } else if (f.size() == 7 && f[0] == "job") {
      // The positions follow the order in which WritePlan writes a job.
      plan.jobs.push_back({std::stoi(f[1]), f[2], f[3], f[4], f[5], f[6]});
    }
  }
  // Without a session or a job there is nothing to run; other fields left out keep their defaults.
  if (plan.session.empty() || plan.jobs.empty()) return std::nullopt;
  return plan;
}

}  // namespace fleet
