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

}  // namespace

int PrintSummary(const std::string& path, const SummaryFilter& filter) {
  std::string text;
  if (const std::string error = ReadRegularFile(path, 0, text); !error.empty()) {
    std::fprintf(stderr, "kavendo-fleet: %s\n", error.c_str());
    return 2;
  }
  if (std::optional<FleetState> state = StateFromText(text)) {
    // While its owner stands, the state is the whole truth; without, the log
    // holds what happened since.
    if (!OwnerAnswers(path)) *state = WithoutOwner(std::move(*state));
    std::fputs(FleetSummaryText(*state).c_str(), stdout);
    return Over(*state) ? FleetStatus(*state) : 1;
  }
  const std::vector<SummaryRow> rows = RowsOfLog(text, filter);
  std::fputs(SummaryTable(rows).c_str(), stdout);
  return SummaryStatus(rows);
}

}  // namespace fleet
