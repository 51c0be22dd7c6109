// Opening a file the run writes (the log, the trace) where other users may
// have put something in its place. In a folder whose group or others may write,
// or that a user other than root or this one owns, a final symbolic link is
// followed only when this user or the folder's owner made it, and a regular
// file there with more than one link, or owned by anyone but those two, is not
// written. Each rule is decided on what was actually opened, never on a look
// before it: in such a folder anyone may swap a name between the two.
#pragma once

#include <string>

namespace pc {

enum class OpenFor {
  kAppend,  // added to, created when missing
  kNew,     // made afresh: a regular file's old name is removed and a new file
            // made in its place, so that no other name of it is truncated
};

struct OpenedFile {
  int fd = -1;          // open for writing without blocking, or -1
  int error = 0;        // when fd is -1: the errno, or
  std::string refused;  // the rule above that refused it, in words
};

OpenedFile OpenForWriting(const std::string& path, OpenFor how);

}  // namespace pc
