#include "pc/shared_folder_open.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

#include "pc/text_escape.h"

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
// As many links as the kernel follows on one path.
constexpr int kMostLinks = 40;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

struct Folder {
  Fd fd;
  uid_t owner = 0;
  bool shared = false;
  bool proc = false;  // on procfs, whose links the kernel makes

  // A regular file there may be written.
  bool TrustsFileOf(uid_t uid) const { return uid == geteuid() || uid == owner; }
  // A link there may be followed.
  bool TrustsLinkOf(uid_t uid) const { return !shared || uid == 0 || uid == geteuid(); }
};

OpenedFile Failed(int error) {
  return {-1, error, {}};
}
OpenedFile Refused(std::string why) {
  return {-1, 0, std::move(why)};
}

// `fd`, a folder, with what the rules need of it; false with errno set.
bool Describe(Fd fd, Folder& folder) {
  struct stat st {};
  struct statfs fs {};
  if (fstat(fd.Get(), &st) != 0 || fstatfs(fd.Get(), &fs) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  folder.fd = std::move(fd);
  folder.owner = st.st_uid;
  folder.shared =
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != 0 && st.st_uid != geteuid());
  folder.proc = fs.f_type == PROC_SUPER_MAGIC;
  return true;
}

// The rule for a regular file in a shared folder, on its status; nullptr when
// it may be written.
const char* RefusalOf(const struct stat& st, const Folder& folder) {
  if (!folder.shared || !S_ISREG(st.st_mode)) return nullptr;
  if (st.st_nlink > 1) return kHardLinkRefused;
  if (!folder.TrustsFileOf(st.st_uid)) return kOwnerRefused;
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

// For OpenFor::kNew, before the open: a regular file's name is removed, so that
// the file made next is new. A file this user may not write is kept and refused
// as before. Returns the flags to create with, or -1 with `failure` set.
int ClearForNew(const Folder& folder, const std::string& name, OpenedFile& failure) {
  struct stat st {};
  if (fstatat(folder.fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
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
  if (faccessat(folder.fd.Get(), name.c_str(), W_OK, AT_EACCESS) != 0 ||
      (unlinkat(folder.fd.Get(), name.c_str(), 0) != 0 && errno != ENOENT)) {
    failure = Failed(errno);
    return -1;
  }
  return O_CREAT | O_EXCL;
}

std::string Joined(const std::string& folder, std::string_view part) {
  if (folder.empty()) return std::string(part);
  return folder + (folder.back() == '/' ? "" : "/") + std::string(part);
}

// The path from the working folder or from /, one part at a time: no part is
// reached through a link the rule does not follow.
class Walk {
 public:
  Walk(const std::string& path, OpenFor how) : how_(how), absolute_(path.starts_with('/')) {
    Splice(path);
  }

  OpenedFile Run() {
    if (!Describe(Fd(open(absolute_ ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)), folder_))
      return Failed(errno);
    shown_ = absolute_ ? "/" : "";
    while (!parts_.empty()) {
      const std::string part = std::move(parts_.front());
      parts_.pop_front();
      std::optional<OpenedFile> done = parts_.empty() ? OpenLast(part) : Enter(part);
      if (done) return std::move(*done);
    }
    return Failed(EISDIR);
  }

 private:
  // `path`'s parts, before those still to walk.
  void Splice(std::string_view path) {
    std::deque<std::string> parts;
    std::size_t from = 0;
    while (true) {
      const std::size_t slash = path.find('/', from);
      parts.emplace_back(path.substr(from, slash - from));
      if (slash == std::string_view::npos) break;
      from = slash + 1;
    }
    // "/a" starts with an empty part: the root, where the walk then starts.
    if (path.starts_with('/')) parts.pop_front();
    parts_.insert(parts_.begin(), parts.begin(), parts.end());
  }

  // Into the folder `part` of the current one, or on along the link it is;
  // nullopt when walked on.
  std::optional<OpenedFile> Enter(const std::string& part) {
    if (part.empty() || part == ".") return std::nullopt;
    Fd next(openat(folder_.fd.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.Get() < 0) return Failed(errno);
    struct stat st {};
    if (fstat(next.Get(), &st) != 0) return Failed(errno);
    if (S_ISLNK(st.st_mode)) {
      // /proc/self/fd/N names what it was opened on, not always a path: the
      // kernel's own links are followed by the kernel.
      if (!folder_.proc) return Follow(next, st, part, false);
      next = Fd(openat(folder_.fd.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (next.Get() < 0) return Failed(errno);
    }
    if (!Describe(std::move(next), folder_)) return Failed(errno);
    shown_ = Joined(shown_, part);
    return std::nullopt;
  }

  // On along the link `link` (its status `st`), named `part` in the current
  // folder, when the rule lets it; nullopt when walked on.
  std::optional<OpenedFile> Follow(const Fd& link, const struct stat& st, const std::string& part,
                                   bool last) {
    if (!folder_.TrustsLinkOf(st.st_uid)) {
      // The last part of the path as given is named by the path itself.
      if (last && links_ == 0) return Refused(kSymlinkRefused);
      return Refused(std::string(kSymlinkRefused) + " (" + EscapedText(Joined(shown_, part)) + ")");
    }
    if (++links_ > kMostLinks) return Failed(ELOOP);
    char target[PATH_MAX];
    const ssize_t length = readlinkat(link.Get(), "", target, sizeof target);
    if (length < 0) return Failed(errno);
    if (static_cast<std::size_t>(length) == sizeof target) return Failed(ENAMETOOLONG);
    const std::string_view to(target, static_cast<std::size_t>(length));
    Splice(to);
    // A relative target starts in the link's own folder.
    if (to.starts_with('/')) {
      if (!Describe(Fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), folder_)) return Failed(errno);
      shown_ = "/";
    }
    if (last) through_link_ = true;
    return std::nullopt;
  }

  // The file itself, in the folder the walk reached; nullopt when it is a link
  // that the walk goes on along.
  std::optional<OpenedFile> OpenLast(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return Failed(EISDIR);
    int flags = O_CREAT | O_APPEND;
    if (how_ == OpenFor::kNew && through_link_) {
      // A link's target: emptied in place once it has passed the rule.
      flags = O_CREAT;
    } else if (how_ == OpenFor::kNew) {
      OpenedFile failure;
      flags = ClearForNew(folder_, name, failure);
      if (flags < 0) return failure;
    }
    // Without O_EXCL a file made new may be an old one: emptied once it has
    // passed the rule, never by O_TRUNC before it.
    const bool empty_it = how_ == OpenFor::kNew && (flags & O_EXCL) == 0;
    const int nofollow = folder_.proc ? 0 : O_NOFOLLOW;
    const int fd = openat(folder_.fd.Get(), name.c_str(), kWriting | flags | nofollow, 0644);
    // O_NOFOLLOW fails on a link with ELOOP; some kernels refuse O_CREAT on
    // another's link in a sticky folder with EACCES first.
    if (fd < 0 && (errno == ELOOP || errno == EACCES)) {
      const int open_error = errno;
      const Fd link(openat(folder_.fd.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat st {};
      if (link.Get() < 0 || fstat(link.Get(), &st) != 0 || !S_ISLNK(st.st_mode))
        return Failed(open_error);
      return Follow(link, st, name, true);
    }
    return Checked(fd, folder_, empty_it);
  }

  OpenFor how_;
  bool absolute_;
  Folder folder_;
  std::deque<std::string> parts_;
  std::string shown_;  // the path walked to the current folder, for a refusal
  int links_ = 0;
  bool through_link_ = false;
};

}  // namespace

OpenedFile OpenForWriting(const std::string& path, OpenFor how) {
  return Walk(path, how).Run();
}

}  // namespace pc
