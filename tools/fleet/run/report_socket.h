// The owner's socket, beside the fleet's state file in the private state
// folder: each job's window reports its run's end on it the moment the run
// has ended, and an attached command waits on it for the owner's last word.
// Only this user's processes are heard (SO_PEERCRED).
//
//   job window:  "end RUN_ID exit 3\n"  "end RUN_ID signal 15\n"  "end RUN_ID folder\n"
//   attached:    "wait\n" ... owner: "over\n" ... "shown\n" ... owner: "removed\n"
#pragma once

#include <string>

#include "pc/process/unique_fd.h"

namespace fleet {

// The socket's path for the fleet whose state file is `state_path`.
std::string SocketPath(const std::string& state_path);

// A listening socket made new at `path` (whatever its length: it is reached
// through its folder's descriptor); invalid with `error` said.
pc::UniqueFd ListenAt(const std::string& path, std::string& error);
// A connection to the owner at `path`; invalid when no owner answers there.
pc::UniqueFd ConnectTo(const std::string& path);
// Whether the other end of `fd` runs as this process's user.
bool PeerIsThisUser(int fd);
// The whole of `text` written to `fd` (false when it could not be).
bool SendText(int fd, const std::string& text);

}  // namespace fleet
