// The operator's commands around a running fleet: attaching to its session and
// printing its summary when the client returns (the starting command, and
// kavendo-fleet --attach SESSION).
#pragma once

#include <optional>
#include <string>

#include "record/shop_log.h"
#include "state/state.h"
#include "tmux/tmux.h"

namespace fleet {

// The command that attaches to a fleet's session again.
std::string AttachCommandText(const std::string& socket, const std::string& session);

// The state file of the newest fleet of `session` on the tmux server `socket`
// in `folder`; nullopt when there is none.
std::optional<std::string> FindStateFile(const std::string& folder, const std::string& socket,
                                         const std::string& session);

// Attaches this terminal to the fleet's session and waits for the client to
// return; then prints the summary and removes the state file once the fleet
// is over (every job ended, or its scheduling cut short), or says how to attach
// again. Returns the exit status: the summary's, 1 for a fleet cut short, 0
// after a detach. A signal to this command ends its client too.
int AttachAndReport(const Tmux& tmux, const std::string& state_path, bool nested);

// For kavendo-fleet --attach: whether the fleet's session is still there, its
// overview made again in window 0 where that window was closed.
bool SessionToAttach(const Tmux& tmux, const std::string& state_path,
                     const std::string& self_program);

// Once a fleet's session is gone: waits a moment for its scheduler's last
// word, prints the summary, removes the state file; the summary's status, 1
// for a fleet cut short.
int ReportFleetOver(const std::string& state_path);

}  // namespace fleet
