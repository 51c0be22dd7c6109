#include "state/plan.h"

#include <sstream>

#include "state/fleet_files.h"

namespace fleet {

std::string PlanText(const Plan& plan) {
  std::ostringstream file;
  const std::vector<std::vector<std::string>> records = {
      {"session", plan.session},        {"socket", plan.socket}, {"job_file", plan.job_file},
      {"folder", plan.folder},          {"log", plan.log},       {"trace", plan.trace},
      {"max", std::to_string(plan.max)}};
  for (const std::vector<std::string>& record : records) file << EncodedRecord(record);
  for (const Job& j : plan.jobs) {
    file << EncodedRecord(
        {"job", std::to_string(j.line_number), j.machine, j.archive, j.port, j.line, j.line_key});
  }
  return file.str();
}

std::optional<Plan> PlanFromText(const std::string& text) {
  Plan plan;
  for (const std::vector<std::string>& f : DecodedRecords(text)) {
    if (f.size() == 2) {
      const std::string& value = f[1];
      if (f[0] == "session") plan.session = value;
      if (f[0] == "socket") plan.socket = value;
      if (f[0] == "job_file") plan.job_file = value;
      if (f[0] == "folder") plan.folder = value;
      if (f[0] == "log") plan.log = value;
      if (f[0] == "trace") plan.trace = value;
      if (f[0] == "max") plan.max = std::stoi(value);
    } else if (f.size() == 7 && f[0] == "job") {
      plan.jobs.push_back({std::stoi(f[1]), f[2], f[3], f[4], f[5], f[6]});
    }
  }
  if (plan.session.empty() || plan.jobs.empty()) return std::nullopt;
  return plan;
}

}  // namespace fleet
