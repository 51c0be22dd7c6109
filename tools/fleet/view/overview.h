// Window 0 of a fleet's tmux session: the fleet's state file drawn, one row a
// job, while the scheduler (a process of its own) runs them. A row's number or
// Enter on it goes to that job's window (job N runs in window N); q detaches,
// and once every job has ended, closes the session. The list and the final
// summary scroll with the arrow keys, PgUp/PgDn and Home/End.
//
// What it shows is in overview_rows.h, its keys in overview_keys.h, how it
// reaches the terminal in overview_screen.h.
#pragma once

#include <string>

#include "view/overview_keys.h"
#include "view/overview_rows.h"

namespace fleet {

// Runs the overview of the fleet whose state file is `state_path` on this
// process's terminal, until q ends the fleet or a signal ends it.
int RunOverview(const std::string& state_path);

}  // namespace fleet
