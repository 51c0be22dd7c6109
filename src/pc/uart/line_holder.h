// Who holds a line that another program has taken.
#pragma once

#include <string>

namespace pc {

// Who holds the file at `path` ("process 1234 (minicom)"), by its lock or an
// open descriptor as /proc tells; "" when nobody else can be seen.
std::string LineHolder(const std::string& path);

}  // namespace pc
