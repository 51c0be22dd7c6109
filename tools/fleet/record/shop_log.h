// A shop's record read back: the files the system log keeps of kavendo's
// lines (rsyslog's RSYSLOG_FileFormat and RSYSLOG_TraditionalFileFormat,
// `journalctl -t kavendo -o short-iso`), each a run's own line behind a time,
// the station's host name and the tag:
//   2026-12-31T09:04:05.108150+01:00 mill-pc kavendo[4242]: 2026-12-31T09:04:05+01:00 archive=...
//   Dec 31 09:04:05 mill-pc kavendo[4242]: 2026-12-31T09:04:05+01:00 archive=...
// and the narrowing of such a file to the runs asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/attested_line.h"
#include "record/summary.h"

namespace fleet {

struct SystemLogLine {
  std::string host;
  std::string_view message;  // the run's line, as kavendo wrote it
};

// The host and message of a line kavendo sent through the system log (the tag
// `kavendo:` or `kavendo[PID]:`); nullopt for any other line, a plain run
// log's among them.
std::optional<SystemLogLine> FromSystemLog(std::string_view line);

// Seconds since the epoch of `--since`'s value: YYYY-MM-DD (that day's local
// midnight) or an RFC 3339 time (2026-12-31T09:04:05+01:00, Z, fractions);
// nullopt for anything else.
std::optional<std::int64_t> SinceSeconds(std::string_view text);

// Which runs a summary shows: those of one machine (as the log names it: its
// machine field, else its device), those since a time; "" and nullopt: all.
struct SummaryFilter {
  std::string machine;
  std::optional<std::int64_t> since;
  TrustedPrograms trusted = DefaultTrustedPrograms();  // whose lines are kavendo's
};

// A line of the system log whose attested sender is another program: never a
// run, listed apart.
struct ApartLine {
  std::string host;     // escaped, as the table shows it
  std::string sender;   // "uid 0"
  std::string exe;      // escaped
  std::string message;  // escaped
};

// One row a run of `text`, a plain run log or a system log's file (the lines
// of other programs skipped), each run that `filter` lets through; the lines
// that another program was attested to have sent go to `apart`.
std::vector<SummaryRow> RowsOfLog(std::string_view text, const SummaryFilter& filter,
                                  std::vector<ApartLine>* apart = nullptr);

}  // namespace fleet
