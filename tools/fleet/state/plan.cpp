/*
 * Writes a plan as one record per value and one per job, and checks those records on the way back.
 * PlanFromText splits the text with DecodedRecords and gives the records in order to
 * ReadPlanRecord, which hands a job to ReadJob. A record with an unknown name is passed over, so
 * the plan can share its text with other records. The first bad record ends the reading.
 */
#include "state/plan.h"

#include <sstream>

#include "pc/text_escape.h"
#include "state/fleet_files.h"

namespace fleet {

namespace {

// These names have to agree with those PlanText writes and ReadPlanRecord stores: a name listed
// here but not stored there would be accepted and its value dropped.
constexpr const char* kValueRecords[] = {"session", "socket", "log",   "job_file",
                                         "folder",  "stem",   "trace", "max"};

std::string Quoted(const std::string& value) {
  return "\"" + pc::ClippedText(pc::EscapedText(value), 40) + "\"";
}

bool IsPort(const std::string& port) {
  // The length is tested first, so that indexes 3 and 4 exist: "COM1:" passes, "COM5:" and "COM1"
  // do not.
  return port.size() == 5 && port.starts_with("COM") && port[3] >= '1' && port[3] <= '4' &&
         port[4] == ':';
}

// What is wrong with a `job` record's fields ("" when nothing), read into `job`.
std::string ReadJob(const std::vector<std::string>& f, Job& job) {
  // The caller has checked that there are 7 fields. `job` is set after both tests, from the fields
  // in the order PlanText writes them.
  const std::optional<int> number = NumberOf<int>(f[1]);
  if (!number || *number < 1) return "a job's line number, not " + Quoted(f[1]);
  if (!IsPort(f[4])) return "a port COM1: to COM4:, not " + Quoted(f[4]);
  job = {*number, f[2], f[3], f[4], f[5], f[6]};
  return {};
}

}  // namespace

std::string BadRecordText(const std::string& file, const BadRecord& bad) {
  std::string text = pc::EscapedText(file);
  if (bad.line > 0) text += ":" + std::to_string(bad.line);
  return text + ": " + bad.reason;
}

std::string PlanText(const Plan& plan) {
  std::ostringstream file;
  // The session record has to stay first, because LooksLikeState knows a state file by it.
  const std::vector<std::vector<std::string>> records = {
      {"session", plan.session},   {"socket", plan.socket},
      {"job_file", plan.job_file}, {"folder", plan.folder},
      {"stem", plan.stem},         {"log", plan.log},
      {"trace", plan.trace},       {"max", std::to_string(plan.max)}};
  for (const std::vector<std::string>& record : records) file << EncodedRecord(record);
  for (const Job& j : plan.jobs) {
    file << EncodedRecord(
        {"job", std::to_string(j.line_number), j.machine, j.archive, j.port, j.line, j.line_key});
  }
  return file.str();
}

// True means that the record belongs to the plan, even when `bad` says what is wrong with it. `f`
// needs at least one field. A repeated value record overwrites the earlier one, while job records
// add up.
bool ReadPlanRecord(const std::vector<std::string>& f, Plan& plan, std::string& bad) {
  bad.clear();
  const std::string& key = f[0];
  if (key == "job") {
    if (f.size() != 7) {
      bad = "a job record of " + std::to_string(f.size()) + " fields, not 7";
      return true;
    }
    Job job;
    bad = ReadJob(f, job);
    if (bad.empty()) plan.jobs.push_back(std::move(job));
    return true;
  }
  bool known = false;
  for (const char* name : kValueRecords) known = known || key == name;
  if (!known) return false;
  if (f.size() != 2) {
    bad = "a " + key + " record of " + std::to_string(f.size()) + " fields, not 2";
    return true;
  }
  const std::string& value = f[1];
  if (key == "session") plan.session = value;
  if (key == "socket") plan.socket = value;
  if (key == "job_file") plan.job_file = value;
  if (key == "folder") plan.folder = value;
  if (key == "stem") plan.stem = value;
  if (key == "log") plan.log = value;
  if (key == "trace") plan.trace = value;
  if (key == "max") {
    const std::optional<int> max = NumberOf<int>(value);
    if (!max || *max < 0) bad = "max: a number of jobs at once, not " + Quoted(value);
    if (max && *max >= 0) plan.max = *max;
  }
  return true;
}

std::optional<Plan> PlanFromText(const std::string& text, BadRecord* bad) {
  Plan plan;
  auto failed = [&](int line, std::string reason) {
    if (bad != nullptr) *bad = {line, std::move(reason)};
    return std::nullopt;
  };
  const std::vector<std::vector<std::string>> records = DecodedRecords(text);
  std::string why;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (ReadPlanRecord(records[i], plan, why) && !why.empty())
      return failed(static_cast<int>(i) + 1, why);
  if (plan.session.empty()) return failed(0, "no session record");
  if (plan.jobs.empty()) return failed(0, "no job record");
  return plan;
}

}  // namespace fleet
