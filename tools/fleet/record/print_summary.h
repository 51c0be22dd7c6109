// kavendo-fleet --summary FILE: a run log's runs, or a fleet's state file's
// jobs.
#pragma once

#include <string>

#include "record/shop_log.h"

namespace fleet {

// Prints the summary of the log or state file at `path` (a state file's jobs,
// those never started or cut off named, their log lines read when they have
// since been written); `filter` narrows a log's. Its status, 2 for a file not
// read.
int PrintSummary(const std::string& path, const SummaryFilter& filter);

}  // namespace fleet
