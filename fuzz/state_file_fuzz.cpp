// The fleet's state file read back from any bytes: the reader never throws or
// aborts, a state it takes is written and read again to the same text, and
// what it takes gives each job a window's command without fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "record/summary.h"
#include "run/job_window.h"
#include "state/state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  fleet::BadRecord bad;
  const std::optional<fleet::FleetState> state = fleet::StateFromText(input, &bad);
  if (!state) {
    FUZZ_CHECK(!bad.reason.empty());
    return 0;
  }
  const std::string text = fleet::StateText(*state);
  const std::optional<fleet::FleetState> again = fleet::StateFromText(text, &bad);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(fleet::StateText(*again) == text);
  for (std::size_t i = 0; i < state->plan.jobs.size(); ++i)
    FUZZ_CHECK(!fleet::JobWindowArgs(state->plan, i, "1-00", "/bin/kavendo", "/s.sock").empty());
  fleet::FleetSummaryText(*state);
  return 0;
}
