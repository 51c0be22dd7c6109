/*
 * Has the kernel queue open events for a path from construction on; Opens() drains that queue
 * without blocking and adds to a running total.
 */
#include "open_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

#include "child_env.h"

namespace ktest {

OpenWatch::OpenWatch(const std::string& path) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) ThrowErrno("inotify_init1");
  if (inotify_add_watch(fd_, path.c_str(), IN_OPEN) < 0) {
    close(fd_);
    ThrowErrno("inotify_add_watch " + path);
  }
}

OpenWatch::~OpenWatch() {
  close(fd_);
}

int OpenWatch::Opens() {
  alignas(inotify_event) char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd_, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < n;) {
      inotify_event event{};
      std::memcpy(&event, buffer + at, sizeof event);
      if ((event.mask & IN_OPEN) != 0) ++opens_;
      // Records vary in length: `len` bytes of name may follow the fixed header, and the next
      // record starts after them.
      at += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
  return opens_;
}

}  // namespace ktest
