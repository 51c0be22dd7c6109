// The run log's lines read back: every kavendo run appends one, e.g.
//   2026-12-22T10:04:05+01:00 archive="demo.640" port=COM2: device="/dev/ttyUSB0"
//   sent=2900/2900 duration=6.31s end="completed" status=0
// Fields are read by name, in their order, so that fields added later (an
// echo count, a checksum) show without this reader knowing them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fleet {

struct LogEntry {
  std::string time;
  // Values as written, quotes taken off and \" made ", other escapes kept
  // (they are kavendo's \xNN and \\ for bytes that must not reach a terminal).
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of `name`, "" when the line has none.
  std::string Field(std::string_view name) const;
  bool Has(std::string_view name) const;
};

// nullopt for a line that is not a run's (blank, or not NAME=VALUE words).
std::optional<LogEntry> ParseLogLine(std::string_view line);

// The lines appended to a log after `offset`, up to its last complete line;
// `offset` moves past what was read.
std::vector<LogEntry> ReadNewEntries(const std::string& path, std::int64_t& offset);

// The fields every run writes; the others are shown as extra fields.
bool IsCommonField(std::string_view name);

}  // namespace fleet
