// Whether this user may open a serial device, and if not, what would let them:
// the group that may, or that only root may.
#pragma once

#include <sys/stat.h>

#include <string>

namespace pc {

// What lets a user open the device `st` describes: "add your user to the
// dialout group" (the device's own group, when it may read and write), "only
// root may open it", or "only its owner NAME and root may open it".
std::string AccessAdvice(const struct stat& st);

// The same for the device at `path`; "" when it cannot be looked at.
std::string AccessAdviceFor(const std::string& path);

// Whether this process may open `path` for reading and writing, by its
// effective user and groups (nothing is opened).
bool MayOpenForReadAndWrite(const std::string& path);

}  // namespace pc
