// The window a job runs in. tmux is given this program, not kavendo: tmux
// falls back to another folder without a word when it cannot enter the one it
// is given (and expands formats in it), so the window's command enters the
// job's folder itself and only then starts kavendo; a window that cannot is
// a failed job, never a run elsewhere. It stays kavendo's parent, so that the
// fleet's owner hears of the run's end at once, from the one process that
// knows it, instead of looking at the windows again and again.
//
//   respawn-pane -k -t WINDOW JobWindowArgs(plan, i, run_id, kavendo, socket)...  (the owner)
//   kavendo-fleet --in FOLDER --report SOCKET RUN_ID KAVENDO ARCHIVE PORT  -> RunInFolder
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "state/plan.h"

namespace fleet {

// The exit status of a job window whose folder could not be entered.
inline constexpr int kFolderNotEntered = 126;

// This program's own path (the overview and each job window run it).
std::string ThisProgram();

// kavendo beside this program (the build folder, an installed bin/), else the
// first on PATH ("" when neither); looked for once, at the first call.
const std::string& KavendoProgram();

// respawn-pane's arguments after its target for job `index` of the plan: the
// folder, the run's environment (its run id among it) and the command, which
// runs `kavendo`.
std::vector<std::string> JobWindowArgs(const Plan& plan, std::size_t index,
                                       const std::string& run_id, const std::string& kavendo,
                                       const std::string& socket);

// Where job `number` (1 for the first) of the fleet named `stem` writes its
// trace when every run would write `trace`: "t.txt" -> "t.STEM.job3.txt",
// "t" -> "t.STEM.job3"; no two fleets, no two jobs share one.
std::string JobTrace(const std::string& trace, const std::string& stem, std::size_t number);

// Job `index`'s trace made new (O_EXCL, no link followed) before its run
// starts: "" when made or when there is none, else why not, the file named. A
// name already taken fails that job alone.
std::string ClaimJobTrace(const Plan& plan, std::size_t index);

// The command after `--in`: FOLDER [--report SOCKET RUN_ID] PROGRAM ARGS...;
// enters FOLDER and runs PROGRAM ARGS as its child, waits for it, tells the
// owner at SOCKET how it ended, and ends the same way; or says why not and
// returns the status to end with.
int RunInFolder(int argc, char** argv);

}  // namespace fleet
