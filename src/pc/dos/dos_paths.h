// DOS paths on the host. "\" and "/" both separate. "X:" stands for the folder
// named by KAVENDO_DRIVE_X (X in capitals); C: defaults to
// ${XDG_DATA_HOME:-$HOME/.local/share}/kavendo/c. "X:name" starts at that folder
// (a drive's current directory is always its root). A path without a drive is
// relative to the current directory, one that starts with a separator to the
// host's "/". Doubled separators count as one; "." and ".." are left to the host.
// A name that does not exist in its letter case is found ignoring ASCII case (the
// first such entry in byte order). Name bytes pass to the host unchanged.
#pragma once

#include <string>
#include <string_view>

namespace pc {

struct HostPath {
  std::string path;   // host path, valid when dos_error is 0
  int dos_error = 0;  // 3 path not found: an unmapped drive, a ':' past the drive,
                      // a missing folder; a missing last name is not an error here
};

HostPath MapDosPath(std::string_view dos_path);

}  // namespace pc
