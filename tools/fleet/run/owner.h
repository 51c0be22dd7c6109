// The fleet's owner: the one process that writes its state file, from the
// fleet's start until the summary has been shown. It starts each job in
// window N of the session (job N), hears of each run's end from the job's
// window at once (report_socket.h), of its progress and of the clients from
// tmux over one control-mode connection, and saves the state at each change;
// the overview, --attach and --summary only read it. Nothing is looked at
// again and again: the owner sleeps until something happens.
#pragma once

#include <string>

namespace fleet {

// kavendo-fleet --schedule STATE: 0 once every job has ended and the session
// has closed, 1 when the scheduling was cut short (a stop signal, the session
// or the server gone, tmux not answering). Descriptor 3, when open, is told
// "" (closed) once the owner stands, or why it could not.
int RunOwner(const std::string& state_path);

}  // namespace fleet
