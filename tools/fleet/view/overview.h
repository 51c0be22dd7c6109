// Window 0 of a fleet's tmux session: the fleet's state file drawn, one row a
// job, while the scheduler (a process of its own) runs them. A row's number or
// Enter on it goes to that job's window; q detaches, and once every job has
// ended, closes the session. The list and the final summary scroll with the
// arrow keys and PgUp/PgDn.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/state.h"

namespace fleet {

// What a job's row says: its progress, that it waits for the operator and in
// which window, or how it ended.
std::string JobState(const FleetState& state, std::size_t index);

// The echo mismatches of a job so far, from its log line or its title; "" when
// none is known yet.
std::string EchoCount(const JobRun& run);

struct OverviewView {
  std::size_t first = 0;     // the list's first row shown
  std::size_t selected = 0;  // the job picked with the arrows
  std::size_t summary_first = 0;
  std::string size_note;  // "terminal 70x20; 80x25 needed" for a small client
};

// Whether the overview shows the final summary rather than the list.
bool ShowsSummary(const FleetState& state);

// The overview's 80x25 screen as text rows.
std::vector<std::string> OverviewRows(const FleetState& state, const OverviewView& view);

// The overview's keys, with no clock of its own: digits typed within a moment
// make one number (job 12 of 12), a number that no further digit could extend
// goes at once; the arrows and PgUp/PgDn move the selection or scroll the
// summary.
class OverviewKeys {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kDigitWait = std::chrono::milliseconds(700);

  struct Action {
    std::optional<std::size_t> go_to;  // the job whose window to show
    bool leave = false;                // q
  };

  // `jobs` is the number of jobs, `summary_lines` the final summary's when it
  // is shown (0 while the list is).
  Action OnKeys(std::string_view keys, Clock::time_point now, std::size_t jobs,
                std::size_t summary_lines);
  // A number waiting for a further digit goes once the moment has passed.
  Action OnTime(Clock::time_point now);
  const OverviewView& View() const { return view_; }
  OverviewView& View() { return view_; }

 private:
  void Move(long rows, std::size_t jobs, std::size_t summary_lines);
  std::optional<std::size_t> Number();

  OverviewView view_;
  std::string digits_;
  Clock::time_point digits_at_;
};

// Runs the overview of the fleet whose state file is `state_path`.
int RunOverview(const std::string& state_path);

}  // namespace fleet
