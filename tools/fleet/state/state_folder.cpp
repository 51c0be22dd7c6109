/*
 * Opens a folder, checks it and the folders above it for write access by other users, and then
 * makes, renames and removes files through the open descriptor. Open trims the path, makes missing
 * folders if asked, opens the last one and has Unsafe walk up to the root before a StateFolder
 * exists. Later calls go by that descriptor, so they reach the folder that was checked even if the
 * path comes to name another. MakeFile reports failure through errno, by which its callers tell a
 * taken name from other trouble.
 */
#include "state/state_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/text_escape.h"

namespace fleet {

namespace {

// The mask drops the file type and keeps the permission, set-id and sticky bits: 040775 gives
// "0775".
std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Each missing folder of `path` made, only its user's; what fails is left to
// the open after it to say.
void MakeFolders(const std::string& path) {
  // Starts at 1 to pass over a leading '/': "/a/b/c" makes "/a" and "/a/b" here and the whole path
  // after the loop. For a folder already there mkdir merely fails.
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    mkdir(path.substr(0, at).c_str(), 0700);
  mkdir(path.c_str(), 0700);
}

// 64 random bits in hex.
std::string RandomHex() {
  unsigned char bits[8] = {};
  std::size_t got = 0;
  while (got < sizeof bits) {
    const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (const unsigned char b : bits) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// "" when no other user can change what the folder open at `fd` holds: the
// folders above it included, each by what it is, not by the path's names.
std::string Unsafe(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (st.st_uid != geteuid())
    return "owned by another user (uid " + std::to_string(st.st_uid) + "), not by you";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return "writable by its group or others (mode " + Mode(st.st_mode) + ")";
  // Where it really is, to name a folder above it.
  char where[PATH_MAX];
  // This path serves the messages alone; the checks follow descriptors. readlink writes no
  // terminator, so the string is built from its length.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(self.c_str(), where, sizeof where - 1);
  std::string above = n > 0 ? std::string(where, static_cast<std::size_t>(n)) : "";
  pc::UniqueFd at;
  int current = fd;
  for (;;) {
    // Going up by ".." from the open folder follows the real tree, whatever links the given path
    // went through.
    pc::UniqueFd parent(openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat up {};
    if (!parent || fstat(parent.Get(), &up) != 0) return std::strerror(errno);
    // The root's ".." is the root itself, so the same device and inode twice in a row end the
    // walk.
    if (up.st_dev == st.st_dev && up.st_ino == st.st_ino) return {};  // the root
    above = ParentOf(above);
    const std::string name = above.empty() ? "a folder above it" : pc::EscapedText(above);
    if (up.st_uid != 0 && up.st_uid != geteuid())
      return "in " + name + ", owned by another user (uid " + std::to_string(up.st_uid) + ")";
    // The sticky bit excuses a writable parent such as /tmp (mode 1777): there, users who own
    // neither the entry nor the folder cannot rename it.
    if ((up.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (up.st_mode & S_ISVTX) == 0)
      return "in " + name + ", which its group or others may write (mode " + Mode(up.st_mode) + ")";
    st = up;
    // `at` keeps the parent open while `current` borrows its number; the next ".." is opened
    // before `at` is replaced.
    at = std::move(parent);
    current = at.Get();
  }
}

}  // namespace

std::optional<StateFolder> StateFolder::Open(const std::string& given, Missing missing,
                                             std::string& error) {
  // A trailing '/' would have the last name followed even as a link.
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto refused = [&](const std::string& why) {
    error = "state folder " + pc::EscapedText(path) + ": " + why;
    return std::nullopt;
  };
  if (path.empty()) return refused("none (neither XDG_STATE_HOME nor HOME is set)");
  if (missing == kMake) MakeFolders(path);
  pc::UniqueFd fd(open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // Kept now, because lstat may overwrite errno.
    const int why = errno;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return refused("a symbolic link, not followed");
    return refused(std::strerror(why));
  }
  if (const std::string unsafe = Unsafe(fd.Get()); !unsafe.empty())
    return refused(unsafe + "; refused, as another user could change the fleet's state");
  return StateFolder(path, std::move(fd));
}

std::optional<StateFolder> StateFolder::OfFile(const std::string& file, std::string& error) {
  return Open(ParentOf(file), kRefuse, error);
}

// `name` has to be relative: openat ignores the descriptor when given an absolute path.
pc::UniqueFd StateFolder::MakeFile(const std::string& name) const {
  return pc::UniqueFd(
      openat(fd_.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

pc::UniqueFd StateFolder::MakeUniqueFile(const std::string& prefix, const std::string& suffix,
                                         std::string& made,
                                         const std::function<std::string()>& next) const {
  for (int tries = 0; tries < 100; ++tries) {
    made = prefix + (next ? next() : RandomHex()) + suffix;
    pc::UniqueFd fd = MakeFile(made);
    // Another try helps only against a taken name; other errors go back at once with errno as
    // MakeFile left it. The limit of 100 also ends a `next` that keeps giving the same taken name.
    if (fd || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return {};
}

bool StateFolder::Rename(const std::string& from, const std::string& to) const {
  // An existing `to` is replaced in one step, on which WriteState relies.
  return renameat(fd_.Get(), from.c_str(), fd_.Get(), to.c_str()) == 0;
}

void StateFolder::Remove(const std::string& name) const {
  unlinkat(fd_.Get(), name.c_str(), 0);
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A path that ends in '/' gives "".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace fleet
