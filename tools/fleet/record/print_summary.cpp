#include "record/print_summary.h"

#include <cstdio>

#include "record/summary.h"
#include "run/scheduler.h"
#include "state/fleet_files.h"

namespace fleet {

namespace {

bool Over(const FleetState& state) {
  return state.phase == FleetPhase::kEnded || state.phase == FleetPhase::kCut;
}

bool OfMachine(const JobRun& run, const std::string& machine) {
  if (machine.empty() || run.job.machine == machine || run.job.line == machine) return true;
  return run.log && RowFromEntry(*run.log).machine == machine;
}

bool Since(const JobRun& run, const std::optional<std::int64_t>& since) {
  if (!since || !run.log) return true;
  const std::optional<std::int64_t> when = SinceSeconds(run.log->time);
  return when && *when >= *since;
}

// The lines another program sent with kavendo's tag, which are no runs.
std::string ApartText(const std::vector<ApartLine>& apart) {
  if (apart.empty()) return {};
  std::string text = std::to_string(apart.size()) + (apart.size() == 1 ? " line" : " lines") +
                     " sent by another program, not counted as runs:\n";
  for (const ApartLine& line : apart) {
    text += "  " + (line.host.empty() ? "" : line.host + " ") + line.sender + " exe=\"" + line.exe +
            "\": " + line.message + "\n";
  }
  return text;
}

}  // namespace

bool Narrows(const SummaryFilter& filter) {
  return !filter.machine.empty() || filter.since.has_value();
}

FleetState NarrowedFleet(const FleetState& state, const SummaryFilter& filter) {
  FleetState narrowed = state;
  narrowed.runs.clear();
  for (const JobRun& run : state.runs)
    if (OfMachine(run, filter.machine) && Since(run, filter.since)) narrowed.runs.push_back(run);
  return narrowed;
}

FleetSummary SummaryOfState(const FleetState& state, const SummaryFilter& filter) {
  if (!Narrows(filter)) return {FleetSummaryText(state), Over(state) ? FleetStatus(state) : 1};
  const FleetState narrowed = NarrowedFleet(state, filter);
  return {FleetSummaryText(narrowed), Over(state) ? SummaryStatus(FleetRows(narrowed)) : 1};
}

int PrintSummary(const std::string& path, const SummaryFilter& filter) {
  std::string text;
  if (const std::string error = ReadRegularFile(path, 0, text); !error.empty()) {
    std::fprintf(stderr, "kavendo-fleet: %s\n", error.c_str());
    return 2;
  }
  BadRecord bad;
  if (std::optional<FleetState> state = StateFromText(text, &bad)) {
    // While its owner stands, the state is the whole truth; without, the log
    // holds what happened since.
    if (!OwnerAnswers(path)) *state = WithoutOwner(std::move(*state));
    const FleetSummary summary = SummaryOfState(*state, filter);
    std::fputs(summary.text.c_str(), stdout);
    return summary.status;
  }
  if (LooksLikeState(text)) {
    std::fprintf(stderr, "kavendo-fleet: %s\n", BadRecordText(path, bad).c_str());
    return 2;
  }
  std::vector<ApartLine> apart;
  const std::vector<SummaryRow> rows = RowsOfLog(text, filter, &apart);
  std::fputs(SummaryTable(rows).c_str(), stdout);
  std::fputs(ApartText(apart).c_str(), stdout);
  return SummaryStatus(rows);
}

}  // namespace fleet
