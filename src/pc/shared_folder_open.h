// Opening a file the run writes (the log, the trace) where other users may
// have put something in its place. The path is walked one part at a time, and
// a symbolic link on any part of it, the last included, is followed only when
// root or this user made it, or when the folder holding it is one no one but
// root and this user may write (a folder is shared when its group or others may
// write it, or when a user other than root or this one owns it). In a shared
// folder a regular file with more than one link, or owned by anyone but this
// user and the folder's owner, is not written. Each rule is decided on what was
// actually opened, never on a look before it: in such a folder anyone may swap
// a name between the two.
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
