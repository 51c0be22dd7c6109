// kavendo-fleet's modes and the options each takes, as one table: running a
// job file, --attach, --summary, --help, --version and the internal ones its
// own processes are started with (--overview, --schedule). An option of
// another mode is refused, never taken and ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/shop_log.h"

namespace fleet {

enum class Mode { kRun, kAttach, kSummary, kFailed, kHelp, kVersion, kOverview, kSchedule };

// At most this many uploads at once unless --max says otherwise.
inline constexpr int kDefaultMax = 64;
// With --max 0, more lines than this at once is worth a word.
inline constexpr std::size_t kManyAtOnce = 256;

struct Options {
  Mode mode = Mode::kRun;
  // The mode's own word: the job file, the session, the summary's file or
  // the state file; "" for --help and --version.
  std::string operand;
  int max = kDefaultMax;  // 0: any number
  bool detach = false;
  std::string socket;
  SummaryFilter filter;
  bool latest = false;  // --summary's machines, each with its latest completed upload
};

// The options of the command line's words after the program's name; nullopt
// with `error` set (one line) for a bad one.
std::optional<Options> ParseCommandLine(const std::vector<std::string_view>& words,
                                        std::string& error);

// The usage lines, one a mode the operator starts.
std::string UsageLines();
// --help's text: the usage lines and what each option does.
std::string HelpText();

}  // namespace fleet
