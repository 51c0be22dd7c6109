#pragma once

namespace pc {

// A program started with more rights than its user's (set-user-ID, set-group-ID,
// file capabilities) ends here with status 1 and one line naming `program`,
// before it reads a setting or a file the user could not read himself.
void RefuseRaisedRights(const char* program);

}  // namespace pc
