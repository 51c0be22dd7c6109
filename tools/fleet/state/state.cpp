/*
 * Builds a new fleet's state, turns it into text and back, and replaces the state file on disk.
 * WriteState takes its text from StateText, which puts the plan's records before the fleet,
 * clients and run records; ReadState goes the opposite way through StateFromText. Reading takes
 * two passes over the same text: PlanFromText finds the jobs, NewFleet makes a run for each, and
 * the later records fill those runs in. A run record names its job by position, so `runs` has to
 * keep the order of the plan's jobs.
 */
#include "state/state.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <sstream>

#include "pc/text_escape.h"
#include "state/fleet_files.h"

namespace fleet {

namespace {

// In both tables a word's position is the value of its enumerator: StateText indexes with the enum
// and the readers cast the index back. "cut" is at 3, as is FleetPhase::kCut, so a word and its
// enumerator must move together.
constexpr const char* kStages[] = {"queued", "running", "ended"};
constexpr const char* kPhases[] = {"starting", "running", "ended", "cut"};

template <std::size_t N>
std::optional<int> WordIndex(const char* const (&words)[N], const std::string& word) {
  for (std::size_t i = 0; i < N; ++i)
    if (word == words[i]) return static_cast<int>(i);
  return std::nullopt;
}

std::string Quoted(const std::string& value) {
  return "\"" + pc::ClippedText(pc::EscapedText(value), 40) + "\"";
}

// What is wrong with a `fleet` record ("" when nothing), read into `state`.
std::string ReadFleetLine(const std::vector<std::string>& f, FleetState& state) {
  // The fields are checked before the first is stored, so a bad record leaves `state` as it was.
  // Process id 0 passes, as a new fleet starts with it.
  const std::optional<int> phase = WordIndex(kPhases, f[1]);
  if (!phase) return "the fleet's phase, not " + Quoted(f[1]);
  const std::optional<int> pid = NumberOf<int>(f[2]);
  if (!pid || *pid < 0) return "the scheduler's process id, not " + Quoted(f[2]);
  const std::optional<std::uint64_t> device = NumberOf<std::uint64_t>(f[4]);
  const std::optional<std::uint64_t> inode = NumberOf<std::uint64_t>(f[5]);
  const std::optional<std::int64_t> offset = NumberOf<std::int64_t>(f[6]);
  if (!device || !inode || !offset || *offset < 0)
    return "a place in the log, not " + Quoted(f[4] + " " + f[5] + " " + f[6]);
  state.phase = static_cast<FleetPhase>(*phase);
  state.scheduler_pid = *pid;
  state.cause = f[3];
  state.log_read = {*device, *inode, *offset};
  return {};
}

// What is wrong with a `run` record ("" when nothing), read into its job's run.
std::string ReadRunLine(const std::vector<std::string>& f, FleetState& state) {
  // Positions count from 0. `runs` is not empty here, since PlanFromText refuses a plan without
  // jobs; otherwise size() - 1 would wrap.
  const std::optional<std::size_t> index = NumberOf<std::size_t>(f[1]);
  if (!index || *index >= state.runs.size())
    return "a run of job 0 to " + std::to_string(state.runs.size() - 1) + ", not " + Quoted(f[1]);
  const std::optional<int> stage = WordIndex(kStages, f[2]);
  if (!stage) return "a job's stage, not " + Quoted(f[2]);
  const std::optional<int> window = NumberOf<int>(f[5]);
  // -1 passes because a run has it until it is given a window's number.
  if (!window || *window < -1) return "a window's number, not " + Quoted(f[5]);
  if (f[6] != "0" && f[6] != "1") return "0 or 1 for a dead pane, not " + Quoted(f[6]);
  JobRun& run = state.runs[*index];
  run.stage = static_cast<Stage>(*stage);
  run.run_id = f[3];
  run.window_id = f[4];
  run.window = *window;
  run.dead = f[6] == "1";
  run.title = f[7];
  run.end = f[8];
  run.log_line = f[9];
  // The parsed entry is not in the file but made again from `log_line`. It is cleared first, so
  // that an empty line leaves nothing from an earlier record of the same run.
  run.log.reset();
  if (!run.log_line.empty()) run.log = ParseLogLine(run.log_line);
  return {};
}

}  // namespace

bool FleetState::AllEnded() const {
  for (const JobRun& r : runs)
    if (r.stage != Stage::kEnded) return false;
  return true;
}

namespace {

// `bytes` may be 8 at most, the size of `bits`. getrandom may deliver fewer bytes than asked for,
// so the loop goes on from `got`.
std::string RandomHex(std::size_t bytes) {
  unsigned char bits[8] = {};
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = getrandom(bits + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (std::size_t i = 0; i < bytes; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", bits[i]);
    hex += digits;
  }
  return hex;
}

}  // namespace

std::string NewRunId(std::size_t job_number, const std::string& fleet_stem) {
  return (fleet_stem.empty() ? "" : fleet_stem + ".") + std::to_string(job_number) + "-" +
         RandomHex(8);
}

FleetState NewFleet(Plan plan, const LogPosition& log_end) {
  FleetState state;
  state.log_read = log_end;
  // One stem for the whole fleet, 8 hex digits from 4 bytes; NewRunId adds 16 digits of its own
  // for each job.
  const std::string stem = RandomHex(4);
  for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
    JobRun run;
    run.job = plan.jobs[i];
    // Ids count jobs from 1 and run records count from 0: the job of run record 0 has "1-" in its
    // id.
    run.run_id = NewRunId(i + 1, stem);
    state.runs.push_back(std::move(run));
  }
  // Moved last, as the loop still copies from plan.jobs. StateText writes the jobs from the plan,
  // not from the runs' copies.
  state.plan = std::move(plan);
  return state;
}

std::string StateText(const FleetState& state) {
  std::string text = PlanText(state.plan);
  text += EncodedRecord(
      {"fleet", kPhases[static_cast<int>(state.phase)], std::to_string(state.scheduler_pid),
       state.cause, std::to_string(state.log_read.device), std::to_string(state.log_read.inode),
       std::to_string(state.log_read.offset)});
  // Left out when empty; a reader then keeps the empty note it started with.
  if (!state.client_note.empty()) text += EncodedRecord({"clients", state.client_note});
  for (std::size_t i = 0; i < state.runs.size(); ++i) {
    const JobRun& r = state.runs[i];
    text += EncodedRecord({"run", std::to_string(i), kStages[static_cast<int>(r.stage)], r.run_id,
                           r.window_id, std::to_string(r.window), r.dead ? "1" : "0", r.title,
                           r.end, r.log_line});
  }
  return text;
}

std::optional<FleetState> StateFromText(const std::string& text, BadRecord* bad) {
  std::optional<Plan> plan = PlanFromText(text, bad);
  if (!plan) return std::nullopt;
  auto failed = [&](int line, std::string reason) {
    if (bad != nullptr) *bad = {line, std::move(reason)};
    return std::nullopt;
  };
  FleetState state = NewFleet(std::move(*plan), {});
  // NewFleet has just made random ids that belong to no run of this text. Once cleared, a job
  // without a run record shows an empty id instead of a false one.
  for (JobRun& run : state.runs) run.run_id.clear();
  bool fleet_line = false;
  const std::vector<std::vector<std::string>> records = DecodedRecords(text);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::vector<std::string>& f = records[i];
    const int line = static_cast<int>(i) + 1;
    if (f[0] == "clients" && f.size() == 2) {
      state.client_note = f[1];
      continue;
    }
    // The counts include the record's name, so a fleet record has 6 values and a run record 9. 0
    // passes over the plan's records, which are read already, and unknown ones.
    const std::size_t fields = f[0] == "fleet" ? 7 : f[0] == "run" ? 10 : 0;
    if (fields == 0) continue;
    if (f.size() != fields) {
      return failed(line, "a " + f[0] + " record of " + std::to_string(f.size()) + " fields, not " +
                              std::to_string(fields));
    }
    const std::string why = f[0] == "fleet" ? ReadFleetLine(f, state) : ReadRunLine(f, state);
    if (!why.empty()) return failed(line, why);
    fleet_line = fleet_line || f[0] == "fleet";
  }
  if (!fleet_line) return failed(0, "no fleet record");
  return state;
}

bool LooksLikeState(std::string_view text) {
  // Rests on PlanText writing the session record first. The tab ends the name, so a longer word
  // that begins with "session" does not match.
  return text.starts_with("session\t");
}

bool WriteState(const StateFolder& folder, const std::string& name, const FleetState& state) {
  const std::string text = StateText(state);
  // A name of its own each time: nothing another could have made first.
  std::string temporary;
  // Made in the folder of the file it replaces, so that the rename stays within one file system
  // and swaps the files in one step.
  pc::UniqueFd fd = folder.MakeUniqueFile(name + ".", ".new", temporary);
  if (!fd) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd.Get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // close can report a write error that write did not, so its result counts too. Release gives the
  // descriptor up, so that `fd` does not close it a second time.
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
  // An unreadable file and a bad record both give nullopt without a reason, as no BadRecord is
  // passed on.
  if (!ReadRegularFile(path, 0, text).empty()) return std::nullopt;
  return StateFromText(text);
}

}  // namespace fleet
