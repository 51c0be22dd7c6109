#include "pc/shared_folder_open.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pc {

namespace {

constexpr char kSymlinkRefused[] = "a symbolic link in a folder others may write; not followed";
constexpr char kHardLinkRefused[] =
    "a file with more than one link in a folder others may write; not written";
constexpr char kOwnerRefused[] =
    "a file owned by another user in a folder others may write; not written";

// Never waits (a FIFO without a reader fails at once) and never becomes the
// controlling terminal.
constexpr int kWriting = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

struct Folder {
  int fd = -1;
  uid_t owner = 0;
  bool shared = false;

  bool Trusts(uid_t uid) const { return uid == geteuid() || uid == owner; }
};

OpenedFile Failed(int error) {
  return {-1, error, {}};
}
OpenedFile Refused(const char* why) {
  return {-1, 0, why};
}

// The rule for a regular file in a shared folder, on its status; nullptr when
// it may be written.
const char* RefusalOf(const struct stat& st, const Folder& folder) {
  if (!folder.shared || !S_ISREG(st.st_mode)) return nullptr;
  if (st.st_nlink > 1) return kHardLinkRefused;
  if (!folder.Trusts(st.st_uid)) return kOwnerRefused;
  return nullptr;
}

// What was opened is checked as it is; a file made new is emptied only after
// it passed.
OpenedFile Checked(int fd, const Folder& folder, bool empty_it) {
  if (fd < 0) return Failed(errno);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    return Failed(error);
  }
  if (const char* why = RefusalOf(st, folder)) {
    close(fd);
    return Refused(why);
  }
  if (empty_it && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    const int error = errno;
    close(fd);
    return Failed(error);
  }
  return {fd, 0, {}};
}

// Closes a descriptor at the end of its scope.
struct Closer {
  int fd;
  ~Closer() {
    if (fd >= 0) close(fd);
  }
};

// The open of the name in a shared folder failed with `open_error`, as it does
// for a symbolic link: a link is followed one step, when its owner may be
// trusted, to a target that is not itself a link.
OpenedFile FollowLink(const Folder& folder, const std::string& name, int flags, bool empty_it,
                      int open_error) {
  const Closer link{openat(folder.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)};
  if (link.fd < 0) return Failed(open_error);
  struct stat st {};
  if (fstat(link.fd, &st) != 0 || !S_ISLNK(st.st_mode)) return Failed(open_error);
  if (!folder.Trusts(st.st_uid)) return Refused(kSymlinkRefused);
  char target[PATH_MAX];
  const ssize_t length = readlinkat(link.fd, "", target, sizeof target - 1);
  if (length < 0) return Failed(errno);
  target[length] = '\0';
  // A relative target is relative to the link's own folder.
  return Checked(openat(folder.fd, target, flags | O_NOFOLLOW, 0644), folder, empty_it);
}

// For OpenFor::kNew, before the open: a regular file's name is removed, so that
// the file made next is new. A file this user may not write is kept and refused
// as before. Returns the flags to create with, or -1 with `failure` set.
int ClearForNew(const Folder& folder, const std::string& name, OpenedFile& failure) {
  struct stat st {};
  if (fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return O_CREAT | O_EXCL;
    failure = Failed(errno);
    return -1;
  }
  // A link, a FIFO, a device: opened as it is (the link by the rule).
  if (!S_ISREG(st.st_mode)) return O_CREAT;
  if (const char* why = RefusalOf(st, folder)) {
    failure = Refused(why);
    return -1;
  }
  if (faccessat(folder.fd, name.c_str(), W_OK, AT_EACCESS) != 0 ||
      (unlinkat(folder.fd, name.c_str(), 0) != 0 && errno != ENOENT)) {
    failure = Failed(errno);
    return -1;
  }
  return O_CREAT | O_EXCL;
}

OpenedFile OpenIn(const Folder& folder, const std::string& name, OpenFor how) {
  int flags = O_CREAT | O_APPEND;
  if (how == OpenFor::kNew) {
    OpenedFile failure;
    flags = ClearForNew(folder, name, failure);
    if (flags < 0) return failure;
  }
  // Without O_EXCL a file made new may be an old one reached through a link:
  // emptied once it has passed the rule, never by O_TRUNC before it.
  const bool empty_it = how == OpenFor::kNew && (flags & O_EXCL) == 0;
  const int nofollow = folder.shared ? O_NOFOLLOW : 0;
  const int fd = openat(folder.fd, name.c_str(), kWriting | flags | nofollow, 0644);
  // O_NOFOLLOW fails on a link with ELOOP; some kernels refuse O_CREAT on
  // another's link in a sticky folder with EACCES first.
  if (fd < 0 && (errno == ELOOP || errno == EACCES) && folder.shared)
    return FollowLink(folder, name, kWriting | (flags & ~O_EXCL), how == OpenFor::kNew, errno);
  return Checked(fd, folder, empty_it);
}

}  // namespace

OpenedFile OpenForWriting(const std::string& path, OpenFor how) {
  const std::size_t slash = path.rfind('/');
  const std::string folder_path = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Failed(EISDIR);
  const Closer folder_fd{open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (folder_fd.fd < 0) return Failed(errno);
  struct stat st {};
  if (fstat(folder_fd.fd, &st) != 0) return Failed(errno);
  Folder folder;
  folder.fd = folder_fd.fd;
  folder.owner = st.st_uid;
  folder.shared =
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != 0 && st.st_uid != geteuid());
  return OpenIn(folder, name, how);
}

}  // namespace pc
