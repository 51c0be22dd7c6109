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

// The lines appended to a log after `offset`, up to its last complete line;
// `offset` moves past what was read.
std::vector<LogEntry> ReadNewEntries(const std::string& path, std::int64_t& offset);

}  // namespace fleet
