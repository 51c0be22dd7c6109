/*
 * Turns a job file into jobs with a port, a line and a key that is equal for jobs on the same
 * line. ParseJobFile splits the text, and ResolveJobs finds each job's line and gives it a first
 * key from the spelling alone. JoinNetworkLines then looks up the network hosts in parallel,
 * within a time limit, and merges the keys of jobs whose addresses meet. Errors gather in the job
 * list and are sorted by line at the end, so one bad line does not hide the others.
 */
#include "jobs/jobs.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <system_error>
#include <thread>

#include "pc/network_line/network_line.h"
#include "pc/text_escape.h"

namespace fleet {

namespace {

// Splits at blanks, with no quoting, so a name that contains one comes out as two fields. A line
// that is blank or begins with '#' gives no fields, and the caller skips it.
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

// Decides whether the settings are asked at all: "/dev/ttyS0" is taken as it stands, while "COM2:"
// or a plain name is looked up.
bool IsLine(std::string_view machine) {
  return IsNetworkLine(machine) || machine.find('/') != std::string_view::npos;
}

std::string PortName(int port) {
  return "COM" + std::to_string(port) + ":";
}

// A line given directly gets a port that the settings neither map nor name,
// so that the run's title and log do not suggest another machine.
std::string FreePort(const pc::Settings& settings) {
  // A port is free only when its line comes from the defaults and it has no name; the first such
  // port is taken, and index 0 is COM1.
  for (std::size_t n = 0; n < settings.com_lines.size(); ++n) {
    if (settings.com_line_origins[n].kind == pc::SettingOrigin::Kind::Default &&
        settings.com_names[n].empty())
      return PortName(static_cast<int>(n + 1));
  }
  return PortName(4);
}

using AddressSet = std::set<std::string>;

// The numeric addresses (and ports) of `host`:`port`; none when it does not
// resolve.
AddressSet AddressesOf(const std::string& host, const std::string& port) {
  addrinfo hints{};
  // Both IPv4 and IPv6, since two spellings of a host may have only one of them in common.
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  AddressSet addresses;
  // On failure there is no list to free, so returning here leaks nothing.
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char name[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (getnameinfo(a->ai_addr, a->ai_addrlen, name, sizeof name, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0)
      addresses.insert(std::string(name) + " " + service);
  }
  freeaddrinfo(found);
  return addresses;
}

// Every network line's addresses, looked up at once; a lookup that has not
// answered by `deadline` counts as none (its thread is left to end alone).
std::map<std::string, AddressSet> LookUp(const std::vector<pc::NetworkAddress>& lines,
                                         std::chrono::steady_clock::time_point deadline) {
  // Shared between the waiting caller and the lookup threads; mutex guards by_text and count.
  struct Answers {
    std::mutex mutex;
    std::condition_variable answered;
    std::map<std::string, AddressSet> by_text;
    std::size_t count = 0;
  };
  // Shared ownership, because a thread that answers after the deadline still writes here when
  // LookUp has long returned.
  const auto answers = std::make_shared<Answers>();
  for (const pc::NetworkAddress& line : lines) {
    // line is copied for the same reason: the caller's vector may be gone before the thread ends.
    std::thread([answers, line] {
      // The slow part runs without the lock, so the lookups do not wait for one another.
      AddressSet found = AddressesOf(line.host, line.port);
      const std::lock_guard<std::mutex> lock(answers->mutex);
      answers->by_text[line.text] = std::move(found);
      // Counted apart from the map, because two lines with the same text share one entry and the
      // map's size would then stay below the number of lines.
      ++answers->count;
      answers->answered.notify_all();
    }).detach();
  }
  std::unique_lock<std::mutex> lock(answers->mutex);
  // The condition is tested before the first wait, so answers that came in early are not missed.
  answers->answered.wait_until(lock, deadline, [&] { return answers->count == lines.size(); });
  // Copied while the lock is held, as late threads may still add to the original.
  return answers->by_text;
}

// Network lines are one line when their addresses meet (localhost and
// 127.0.0.1); a name that does not resolve is its text alone.
void JoinNetworkLines(std::vector<Job>& jobs, std::chrono::milliseconds limit) {
  std::vector<std::size_t> network;
  std::vector<pc::NetworkAddress> addresses;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto address = pc::ParseNetworkAddress(jobs[i].line);
    // Leaves out jobs whose line is no valid network address, and those that ResolveJobs could not
    // resolve, whose key is empty.
    if (!address || !address->invalid.empty() || jobs[i].line_key.empty()) continue;
    network.push_back(i);
    addresses.push_back(*address);
  }
  // With fewer than two network lines there is nothing to join, so no time is spent on lookups.
  if (network.size() < 2) return;
  const auto found = LookUp(addresses, std::chrono::steady_clock::now() + limit);
  std::vector<AddressSet> sets;
  for (std::size_t n = 0; n < network.size(); ++n) {
    // The job's own key is in its set, so equal spellings meet even when the lookup finds nothing.
    AddressSet set = {jobs[network[n]].line_key};
    if (const auto it = found.find(addresses[n].text); it != found.end())
      set.insert(it->second.begin(), it->second.end());
    sets.push_back(std::move(set));
  }
  // Each job takes the key of the first job it shares an address with,
  // through any chain of shared addresses.
  std::vector<std::size_t> first(network.size());
  // Each job begins as a group of its own, named by its index; joining two groups keeps the lower
  // index.
  std::iota(first.begin(), first.end(), 0);
  for (std::size_t n = 0; n < network.size(); ++n) {
    for (std::size_t m = 0; m < n; ++m) {
      const bool meet = std::any_of(sets[n].begin(), sets[n].end(),
                                    [&](const std::string& a) { return sets[m].contains(a); });
      if (!meet) continue;
      // Both are copied first, because the loop below overwrites first[n] and first[m] themselves.
      // With the sets {A}, {B} and {A, B}, first goes from 0 1 2 to 0 1 0 when job 2 meets job 0,
      // and to 0 0 0 when it meets job 1.
      const std::size_t from = first[n], to = first[m];
      for (std::size_t& f : first)
        if (f == from || f == to) f = std::min(from, to);
    }
  }
  // A group's first job points to itself and keeps its key, so the order of these copies does not
  // matter.
  for (std::size_t n = 0; n < network.size(); ++n)
    jobs[network[n]].line_key = jobs[network[first[n]]].line_key;
}

// Why `machine` stands for no line: a name a later settings source left
// behind, said as kavendo --ports says it, else what a machine may be.
std::string UnknownMachine(const pc::Settings& settings, const std::string& machine) {
  const std::string said = "unknown machine " + pc::EscapedText(machine);
  for (std::size_t n = 0; n < settings.com_names_dropped.size(); ++n) {
    // The empty test keeps an empty machine from matching a port whose dropped name is empty.
    if (machine.empty() || settings.com_names_dropped[n] != machine) continue;
    return said + ": " + PortName(static_cast<int>(n + 1)) + "'s line is " +
           pc::EscapedText(settings.com_lines[n]) + " (" +
           pc::OriginText(settings.com_line_origins[n]) + "), and " +
           pc::LeftBehindName(settings, n);
  }
  return said +
         " (a machine named by KAVENDO_COMn_NAME, a port COM1: to COM4:, a device path, "
         "rfc2217:// or tcp://)";
}

}  // namespace

JobList ParseJobFile(std::string_view text) {
  // Some editors put the UTF-8 byte order mark at the start; left there, it would become part of
  // the first machine's name.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  JobList list;
  int number = 0;
  while (!text.empty()) {
    // Blank and comment lines are counted too, so the number agrees with what an editor shows.
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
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
      // Port, line and key stay empty until ResolveJobs has run.
      list.jobs.push_back({number, fields[0], fields[1], {}, {}, {}});
    }
  }
  if (list.jobs.empty() && list.errors.empty()) list.errors.push_back({0, "no jobs"});
  return list;
}

std::string SessionBaseName(std::string_view job_file) {
  constexpr std::size_t kLongest = 32;
  const std::string stem = std::filesystem::path(job_file).stem().string();
  std::string name;
  for (const char c : stem) {
    const auto byte = static_cast<unsigned char>(c);
    // isalnum depends on the locale above 0x7F; the range test keeps the name to ASCII, so the
    // bytes of an accented letter turn into one hyphen.
    const bool kept = byte < 0x80 && (std::isalnum(byte) || c == '-' || c == '_');
    if (kept) {
      name += c;
    } else if (!name.empty() && name.back() != '-') {
      name += '-';
    }
  }
  while (!name.empty() && name.front() == '-') name.erase(0, 1);
  // The trim after this cut is needed: a name whose 32nd character is a hyphen would otherwise end
  // in it.
  if (name.size() > kLongest) name.resize(kLongest);
  while (!name.empty() && name.back() == '-') name.pop_back();
  // A stem with nothing to keep, such as "###", comes out empty and gets the fixed name.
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
  // Relative paths count from the given folder, whatever the working directory is.
  if (path.is_relative()) path = fs::path(folder) / path;
  std::error_code error;
  const fs::path real = fs::canonical(path, error);
  // A device that is not there yet still gets a key, from its path with "." and ".." worked out as
  // text.
  return "dev " + (error ? path.lexically_normal() : real).string();
}

void ResolveJobs(JobList& list, const pc::Settings& settings, const std::string& folder) {
  for (Job& job : list.jobs) {
    // Asked before the settings, so a text with a slash is not looked up as a name.
    if (IsLine(job.machine)) {
      job.port = FreePort(settings);
      job.line = job.machine;
    } else if (const auto found = pc::FindPortLine(settings, job.machine)) {
      job.port = PortName(found->port);
      job.line = found->line;
    } else {
      list.errors.push_back({job.line_number, UnknownMachine(settings, job.machine)});
      // Skips the key; the empty one keeps this job out of JoinNetworkLines.
      continue;
    }
    job.line_key = LineKey(job.line, folder);
  }
  // Has to follow the loop, since joining compares and copies the finished keys. It can hold the
  // caller up for as long as kLookupLimit.
  JoinNetworkLines(list.jobs, kLookupLimit);
  // A line refused by ParseJobFile makes no job, so it gets no second error here, and the unstable
  // sort has no equal numbers to reorder.
  std::sort(
      list.errors.begin(), list.errors.end(),
      [](const JobFileError& a, const JobFileError& b) { return a.line_number < b.line_number; });
}

}  // namespace fleet
