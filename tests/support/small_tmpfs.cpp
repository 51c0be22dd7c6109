/*
 * Mounts a tmpfs in the constructor and detaches it in the destructor; why_not_ links the two,
 * since an empty string means the mount succeeded.
 */
#include "small_tmpfs.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ktest {

SmallTmpfs::SmallTmpfs(const std::string& folder, const std::string& options) : folder_(folder) {
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    why_not_ = "cannot make " + folder + ": " + std::strerror(errno);
  } else if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why_not_ = "mount -t tmpfs -o " + options + " is refused here: " + std::strerror(errno);
  }
}

SmallTmpfs::~SmallTmpfs() {
  // The lazy detach works even while files there are still open.
  if (Mounted()) umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace ktest
