#include "state/state.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "state/fleet_files.h"

namespace fleet {

namespace {

constexpr const char* kStages[] = {"queued", "running", "ended"};
constexpr const char* kPhases[] = {"starting", "running", "ended", "cut"};

template <std::size_t N>
int WordIndex(const char* const (&words)[N], const std::string& word) {
  for (std::size_t i = 0; i < N; ++i)
    if (word == words[i]) return static_cast<int>(i);
  throw std::invalid_argument(word);
}

void ReadFleetLine(const std::vector<std::string>& f, FleetState& state) {
  state.phase = static_cast<FleetPhase>(WordIndex(kPhases, f[1]));
  state.scheduler_pid = std::stoi(f[2]);
  state.cause = f[3];
  state.log_read = {std::stoull(f[4]), std::stoull(f[5]), std::stoll(f[6])};
}

void ReadRunLine(const std::vector<std::string>& f, FleetState& state) {
  const std::size_t index = std::stoul(f[1]);
  if (index >= state.runs.size()) throw std::out_of_range(f[1]);
  JobRun& run = state.runs[index];
  run.stage = static_cast<Stage>(WordIndex(kStages, f[2]));
  run.run_id = f[3];
  run.window_id = f[4];
  run.window = std::stoi(f[5]);
  run.dead = f[6] == "1";
  run.title = f[7];
  run.end = f[8];
  run.log_line = f[9];
  if (!run.log_line.empty()) run.log = ParseLogLine(run.log_line);
}

}  // namespace

bool FleetState::AllEnded() const {
  for (const JobRun& r : runs)
    if (r.stage != Stage::kEnded) return false;
  return true;
}

std::string NewRunId(std::size_t job_number) {
  unsigned char bits[8] = {};
  std::size_t got = 0;
  while (got < sizeof bits) {
    const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string id = std::to_string(job_number) + "-";
  for (const unsigned char b : bits) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    id += hex;
  }
  return id;
}

FleetState NewFleet(Plan plan, const LogPosition& log_end) {
  FleetState state;
  state.log_read = log_end;
  for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
    JobRun run;
    run.job = plan.jobs[i];
    run.run_id = NewRunId(i + 1);
    state.runs.push_back(std::move(run));
  }
  state.plan = std::move(plan);
  return state;
}

std::string StateText(const FleetState& state) {
  std::string text = PlanText(state.plan);
  text += EncodedRecord(
      {"fleet", kPhases[static_cast<int>(state.phase)], std::to_string(state.scheduler_pid),
       state.cause, std::to_string(state.log_read.device), std::to_string(state.log_read.inode),
       std::to_string(state.log_read.offset)});
  if (!state.client_note.empty()) text += EncodedRecord({"clients", state.client_note});
  for (std::size_t i = 0; i < state.runs.size(); ++i) {
    const JobRun& r = state.runs[i];
    text += EncodedRecord({"run", std::to_string(i), kStages[static_cast<int>(r.stage)], r.run_id,
                           r.window_id, std::to_string(r.window), r.dead ? "1" : "0", r.title,
                           r.end, r.log_line});
  }
  return text;
}

std::optional<FleetState> StateFromText(const std::string& text) {
  std::optional<Plan> plan = PlanFromText(text);
  if (!plan) return std::nullopt;
  FleetState state = NewFleet(std::move(*plan), {});
  for (JobRun& run : state.runs) run.run_id.clear();
  bool fleet_line = false;
  try {
    for (const std::vector<std::string>& f : DecodedRecords(text)) {
      if (f[0] == "fleet" && f.size() == 7) {
        ReadFleetLine(f, state);
        fleet_line = true;
      } else if (f[0] == "clients" && f.size() == 2) {
        state.client_note = f[1];
      } else if (f[0] == "run" && f.size() == 10) {
        ReadRunLine(f, state);
      }
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!fleet_line) return std::nullopt;
  return state;
}

bool WriteState(const StateFolder& folder, const std::string& name, const FleetState& state) {
  const std::string text = StateText(state);
  // A name of its own each time: nothing another could have made first.
  std::string temporary;
  pc::UniqueFd fd = folder.MakeUniqueFile(name + ".", ".new", temporary);
  if (!fd) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd.Get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool closed = close(fd.Release()) == 0;
  // A short write (a full disk, a file size limit) keeps the old state whole.
  if (done != text.size() || !closed || !folder.Rename(temporary, name)) {
    folder.Remove(temporary);
    return false;
  }
  return true;
}

std::optional<FleetState> ReadState(const std::string& path) {
  std::string text;
  if (!ReadRegularFile(path, 0, text).empty()) return std::nullopt;
  return StateFromText(text);
}

}  // namespace fleet
