// What the fleet shows of its runs: an upload's progress from its terminal
// title, and the end summary from the run log, one row a run.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/run_log.h"
#include "state/state.h"

namespace fleet {

// The part of a run's title after its archive's name ("42% 1.2/2.9 KB 461 B/s
// 0:03 left", "waiting for the device", "done 2.9 KB"); "" while the title is
// not yet the run's.
std::string TitleProgress(std::string_view title, std::string_view archive);

// The phases in which a live run waits for a key at its window: the completion
// screen, the info viewer and its missing-file screen after "done", the break
// screen, a lost line, the archive's open failure; not once the title says the
// run is ending (its closing text).
bool WaitsForOperator(std::string_view progress);

struct SummaryRow {
  std::string machine;
  std::string archive;
  std::string sent;
  std::string duration;
  std::string end;
  std::string transfer;  // the log's transfer field: completed, broken, none; "" without
  std::string echo;      // echo mismatches; "" where the log line does not say
  // The log's further fields (they are shown beside the end).
  std::vector<std::pair<std::string, std::string>> extras;
  std::string host = {};  // the station whose system log kept the line; "" for a plain log
  // Who sent the line, as the system log attests it ("uid 1000"); "" where it does not.
  std::string sender = {};
  std::string when = {};  // the log line's time: the run's end
  std::string sha256 = {};
  std::string run = {};  // the run's id; "" without
};

// A row from a log line; its machine is the log's machine field, else its
// device, unless `machine` names it.
SummaryRow RowFromEntry(const LogEntry& entry, const std::string& machine = "");

// A run counts by how far its transfer got; a log line without that field by
// how the run ended.
bool Completed(const SummaryRow& row);

// One row a job of a fleet: its log line's, or why it has none ("never
// started", "cut off", "window closed").
std::vector<SummaryRow> FleetRows(const FleetState& state);

// The fleet's summary: the table, and where the scheduling was cut short, why
// and which jobs it cut off or never started.
std::string FleetSummaryText(const FleetState& state, std::size_t width = 0);
int FleetStatus(const FleetState& state);

// The table with a heading and a closing count (a host column where the rows
// come from more than one station, or `hosts` says their file did); lines cut
// at `width` columns when it is not 0, and then the further fields' values
// cut short.
std::string SummaryTable(const std::vector<SummaryRow>& rows, std::size_t width = 0,
                         bool hosts = false);

// "what is on each machine now": of `rows`, each machine's latest completed
// run, by its time (the later line where two say the same), in the machines'
// order; a machine with none is left out.
std::vector<SummaryRow> LatestCompleted(const std::vector<SummaryRow>& rows);
// Their table: machine, when, archive and sha256, and the host as above.
std::string LatestTable(const std::vector<SummaryRow>& rows, bool hosts = false);

// The command that writes a job file of the fleet's jobs not completed
// ("" when every one completed, or its runs have no ids to find them by).
std::string FailedCommand(const FleetState& state);

// 0 when there are rows and every one completed, 1 otherwise.
int SummaryStatus(const std::vector<SummaryRow>& rows);

}  // namespace fleet
