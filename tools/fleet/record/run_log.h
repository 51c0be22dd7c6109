// The run log's lines read back as they are appended; a line's form and its
// reader are kavendo's own (pc/record/run_format.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/record/run_format.h"

namespace fleet {

using pc::IsCommonField;
using pc::LogEntry;
using pc::ParseLogLine;

// A run's line of the log: as written (without its line end), and read.
struct LogLine {
  std::string text;
  LogEntry entry;
};

// How far a log has been read: its file (device and inode, 0 before the
// first look) and the offset in it.
struct LogPosition {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t offset = 0;
};

// The log as it stands now: its file and its size as the offset (nothing of
// it read); a missing log is at 0.
LogPosition LogEnd(const std::string& path);

// The lines appended to a log since `at`, up to its last complete line; `at`
// moves past what was read. The log is opened without waiting (a FIFO or a
// device put in its place is not read at all), and read from its start again
// when it is another file (rotated) or shorter than `at` (truncated).
std::vector<LogLine> ReadNewEntries(const std::string& path, LogPosition& at);

// Why runs could not append to `path` ("" when they can): it exists and is
// not a regular file or is refused as a run refuses it (the shared-folder
// rule), or its folder is missing or is not writable.
std::string LogRefusal(const std::string& path);

}  // namespace fleet
