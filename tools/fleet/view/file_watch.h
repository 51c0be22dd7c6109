// Changes to a few files, told by inotify on their folders rather than looked
// for: a file replaced by a rename (IN_MOVED_TO of its name, as the scheduler
// replaces the state), written and closed (a run appending its log line),
// removed, or its folder removed. Wait on Fd() for POLLIN, then ask Changed().
#pragma once

#include <string>
#include <vector>

#include "pc/process/unique_fd.h"

namespace fleet {

class FileWatch {
 public:
  FileWatch();

  // Watches `path` from now on; false when its folder cannot be watched.
  bool Add(const std::string& path);
  // -1 when inotify could not be had: nothing is told then.
  int Fd() const { return fd_.Get(); }
  // The paths given to Add that changed since the last call, each once; every
  // path whose folder went (or all, when the kernel's queue overflowed).
  std::vector<std::string> Changed();

 private:
  struct Watched {
    int wd;
    std::string name;  // in its folder
    std::string path;  // as given to Add
  };
  pc::UniqueFd fd_;
  std::vector<Watched> watched_;
};

}  // namespace fleet
