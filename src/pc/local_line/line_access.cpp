/*
 * Turns a device's mode bits and ownership into advice on how to get access. The remedies go from
 * the widest to the narrowest: a group to join, then root alone, then the owner by name. Names
 * from the user and group databases pass through EscapedText, and a numeric id stands in where no
 * name is found.
 */
#include "pc/local_line/line_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "pc/text_escape.h"

namespace pc {

std::string AccessAdvice(const struct stat& st) {
  // Root's own group is no group to join; a group that cannot both read and
  // write opens nothing.
  constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
  if ((st.st_mode & kGroupReadWrite) == kGroupReadWrite && st.st_gid != 0) {
    const group* g = getgrgid(st.st_gid);
    if (g == nullptr || g->gr_name == nullptr) {
      return "add your user to group " + std::to_string(st.st_gid);
    }
    return "add your user to the " + EscapedText(g->gr_name) + " group";
  }
  constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
  // A caller who already owns the device gains nothing from hearing that its owner may open it, so
  // that case is answered with root too.
  if (st.st_uid == 0 || st.st_uid == geteuid() ||
      (st.st_mode & kOwnerReadWrite) != kOwnerReadWrite) {
    return "only root may open it";
  }
  const passwd* owner = getpwuid(st.st_uid);
  const std::string name = owner != nullptr && owner->pw_name != nullptr
                               ? EscapedText(owner->pw_name)
                               : "user " + std::to_string(st.st_uid);
  return "only its owner " + name + " and root may open it";
}

std::string AccessAdviceFor(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? AccessAdvice(st) : std::string();
}

bool MayOpenForReadAndWrite(const std::string& path) {
  return faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
}

}  // namespace pc
