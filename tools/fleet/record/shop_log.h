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
// nullopt for anything else, a day its month has not (2027-02-30) or an
// offset past 23:59 among them.
std::optional<std::int64_t> SinceSeconds(std::string_view text);

// Which runs a summary shows: those of one machine (as the log names it: its
// machine field, else its device), those since a time (a run at that very
// second included), those of one fleet (its run ids' stem, or one run's id);
// "" and nullopt: all.
struct SummaryFilter {
  std::string machine;
  std::optional<std::int64_t> since;
  std::string run = {};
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

// Whether a run id is `stem` or one of the fleet whose stem it is ("" lets
// every id through).
bool OfRunStem(std::string_view id, std::string_view stem);

// A log's file read: its runs that a filter let through, the lines (numbered
// from 1) in the run log's form or with kavendo's tag that are no run's line,
// and whether its lines came from more than one station.
struct LogRows {
  std::vector<SummaryRow> rows;
  std::vector<ApartLine> apart;  // lines another program was attested to have sent
  std::vector<std::size_t> not_understood;
  bool several_hosts = false;
};

// The end shown for a run whose line was cut short before its status: what
// it says so far is shown, and it never counts as completed.
inline constexpr std::string_view kLineCut = "line cut";

// One row a run of `text`, a plain run log or a system log's file (the lines
// of other programs skipped), each run that `filter` lets through.
LogRows ReadLog(std::string_view text, const SummaryFilter& filter);
std::vector<SummaryRow> RowsOfLog(std::string_view text, const SummaryFilter& filter);

// "2 lines not understood: FILE:3, FILE:7" ("" for none), the first few named.
std::string NotUnderstoodText(const std::string& file, const std::vector<std::size_t>& lines);

}  // namespace fleet
