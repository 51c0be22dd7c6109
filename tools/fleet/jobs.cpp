/*
 * Reads a job file of machine and archive pairs and works out which port and line each job uses.
 * ParseJobFile makes the jobs and ResolveJobs then completes them from the settings; both add to
 * one list of errors instead of stopping at the first, so the user sees them together. LineKey
 * gives different spellings of one line the same key. SessionBaseName makes a short plain name
 * from the job file's own.
 */
#include "jobs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "pc/text_escape.h"

namespace fleet {

namespace {

// A '#' starts a comment only where a field would begin: "COM1: a#b # note" gives "COM1:" and
// "a#b". A carriage return counts as blank, so Windows line ends leave no trace.
std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    if (at == line.size() || line[at] == '#') break;
    const std::size_t start = at;
    while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    fields.emplace_back(line.substr(start, at - start));
  }
  return fields;
}

bool IsNetworkLine(std::string_view line) {
  return line.starts_with("rfc2217://") || line.starts_with("tcp://");
}

// One slash is enough to make it a path, so a device in the current folder has to be written as
// "./name".
bool IsLine(std::string_view machine) {
  return IsNetworkLine(machine) || machine.find('/') != std::string_view::npos;
}

std::string PortName(int port) {
  return "COM" + std::to_string(port) + ":";
}

// A line given directly gets a port that the settings neither map nor name,
// so that the run's title and log do not suggest another machine.
std::string FreePort(const pc::Settings& settings) {
  // n counts from 0 and ports from 1, hence the n + 1 below.
  for (std::size_t n = 0; n < settings.com_lines.size(); ++n) {
    if (settings.com_line_origins[n].kind == pc::SettingOrigin::Kind::Default &&
        settings.com_names[n].empty())
      return PortName(static_cast<int>(n + 1));
  }
  // Reached when each port is mapped or named; the job then shares this one's name.
  return PortName(4);
}

}  // namespace

JobList ParseJobFile(std::string_view text) {
  JobList list;
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // After a final newline the rest is empty and the loop ends, so no extra line is counted.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::vector<std::string> fields = Fields(line);
    if (fields.empty()) continue;
    if (fields.size() == 1) {
      list.errors.push_back({number, "no archive after the machine " + pc::EscapedText(fields[0]) +
                                         " (MACHINE ARCHIVE)"});
    } else if (fields.size() > 2) {
      list.errors.push_back({number, "more than MACHINE ARCHIVE: " + pc::EscapedText(fields[2]) +
                                         " (a name with a blank cannot be given to kavendo)"});
    } else {
      // The empty members are left for ResolveJobs to fill.
      list.jobs.push_back({number, fields[0], fields[1], {}, {}, {}});
    }
  }
  if (list.jobs.empty() && list.errors.empty()) list.errors.push_back({0, "no jobs"});
  return list;
}

// "Hall 3 (north).jobs" becomes "Hall-3-north": each run of other characters shrinks to one
// hyphen, and hyphens at the ends go.
std::string SessionBaseName(std::string_view job_file) {
  constexpr std::size_t kLongest = 32;
  const std::string stem = std::filesystem::path(job_file).stem().string();
  std::string name;
  for (const char c : stem) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = byte < 0x80 && (std::isalnum(byte) || c == '-' || c == '_');
    if (kept) {
      name += c;
    } else if (!name.empty() && name.back() != '-') {
      name += '-';
    }
  }
  while (!name.empty() && name.front() == '-') name.erase(0, 1);
  // Cut before the last trim, as the cut itself can leave a hyphen at the end.
  if (name.size() > kLongest) name.resize(kLongest);
  while (!name.empty() && name.back() == '-') name.pop_back();
  return name.empty() ? "fleet" : name;
}

std::string LineKey(const std::string& line, const std::string& folder) {
  if (IsNetworkLine(line)) {
    std::string address = line.substr(line.find("://") + 3);
    while (!address.empty() && address.back() == '/') address.pop_back();
    for (char& c : address) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "net " + address;
  }
  namespace fs = std::filesystem;
  fs::path path(line);
  if (path.is_relative()) path = fs::path(folder) / path;
  std::error_code error;
  // Follows symbolic links, so two names of one device agree. A path that does not exist sets
  // error instead of throwing and keeps its tidied text.
  const fs::path real = fs::canonical(path, error);
  return "dev " + (error ? path.lexically_normal() : real).string();
}

void ResolveJobs(JobList& list, const pc::Settings& settings, const std::string& folder) {
  for (Job& job : list.jobs) {
    if (IsLine(job.machine)) {
      job.port = FreePort(settings);
      job.line = job.machine;
    } else if (const auto found = pc::FindPortLine(settings, job.machine)) {
      job.port = PortName(found->port);
      job.line = found->line;
    } else {
      list.errors.push_back({job.line_number, "unknown machine " + pc::EscapedText(job.machine) +
                                                  " (a machine named by KAVENDO_COMn_NAME, a "
                                                  "port COM1: to COM4:, a device path, "
                                                  "rfc2217:// or tcp://)"});
      // The job stays in the list with an empty line_key.
      continue;
    }
    job.line_key = LineKey(job.line, folder);
  }
  // The errors found here were added after those of parsing, so sorting puts them back in file
  // order.
  std::sort(
      list.errors.begin(), list.errors.end(),
      [](const JobFileError& a, const JobFileError& b) { return a.line_number < b.line_number; });
}

}  // namespace fleet
