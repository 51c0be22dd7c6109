// One fleet's state file, in the state folder from its start until its final
// summary has been shown: the plan, where the scheduling stands (running, every
// job ended, or cut off and why), the log read so far, and each job's stage,
// window, run id, title and log line. The scheduler rewrites it whole (a
// temporary renamed over it), so a reader always gets one consistent version;
// the overview draws from it, and an attached command, --attach and --summary
// read it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/run_log.h"
#include "state/plan.h"
#include "state/state_folder.h"

namespace fleet {

enum class Stage { kQueued, kRunning, kEnded };

// kCut: the scheduling ended before its jobs did (`cause` says why).
enum class FleetPhase { kStarting, kRunning, kEnded, kCut };

struct JobRun {
  Job job;
  Stage stage = Stage::kQueued;
  std::string run_id;     // KAVENDO_RUN_ID of its run: its log line carries it
  std::string window_id;  // tmux's @N, unique for the server's life
  int window = -1;        // the window's number, as the operator selects it
  std::string title;      // the run's terminal title
  bool dead = false;
  std::string log_line;  // its line of the run log, once read
  std::optional<LogEntry> log;
  std::string end;  // how it ended where no log line tells
};

struct FleetState {
  Plan plan;
  FleetPhase phase = FleetPhase::kStarting;
  int scheduler_pid = 0;
  std::string cause;
  // "terminal 70x20; 80x25 needed" while a client is smaller than the windows.
  std::string client_note;
  LogPosition log_read;
  std::vector<JobRun> runs;

  bool AllEnded() const;
  // Every job ended, or the scheduling cut short: nothing more will happen.
  bool Over() const { return phase == FleetPhase::kEnded || phase == FleetPhase::kCut; }
};

// A fleet about to start: every job queued with a run id of its own.
FleetState NewFleet(Plan plan, const LogPosition& log_end);

// A run id no other run has or can guess: the job's number and 64 random bits
// in hex ("3-9f86d081884c7d65"), behind its fleet's stem and a dot where given
// ("5e0c2a91.3-9f86d081884c7d65"), so that a fleet's runs are found together.
std::string NewRunId(std::size_t job_number, const std::string& fleet_stem = "");

// The state as records, and back. Never throws: a bad record (a number that
// is none, a run of no job), or a record missing, is nullopt with the reason
// in `bad` when given.
std::string StateText(const FleetState& state);
std::optional<FleetState> StateFromText(const std::string& text, BadRecord* bad = nullptr);
// Whether `text` is meant as a state file (as StateText begins one), not a log.
bool LooksLikeState(std::string_view text);

// Written whole to a temporary made new in `folder` and renamed over `name`
// there; false, with the old state kept, when any of it could not be.
bool WriteState(const StateFolder& folder, const std::string& name, const FleetState& state);
std::optional<FleetState> ReadState(const std::string& path);

}  // namespace fleet
