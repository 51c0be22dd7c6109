// Who holds a line that another program has taken.
#pragma once

#include <string>

namespace pc {

// Who holds the file at `path` ("process 1234 (minicom)"), by its lock or an
// open descriptor as /proc tells; "" when nobody else can be seen.
std::string LineHolder(const std::string& path);

// Its two halves: the process holding a flock on it, and another process that
// merely has it open ("" when none is seen, or when it is this process).
std::string LineLockHolder(const std::string& path);
std::string LineOpener(const std::string& path);

}  // namespace pc
