/*
 * Watches folders and picks the wanted files out by name, so a file stays followed when a rename
 * puts a new one in its place. Add keeps an entry for each path with its folder's watch
 * descriptor, and Changed empties the kernel's queue and matches each event against those entries.
 */
#include "view/file_watch.h"

#include <sys/inotify.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace fleet {

namespace {

// The last two are flags for the adding, not events: IN_ONLYDIR makes it fail on a path that is
// not a folder.
constexpr std::uint32_t kFolderEvents = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

}  // namespace

FileWatch::FileWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

bool FileWatch::Add(const std::string& path) {
  if (!fd_) return false;
  const std::filesystem::path p(path);
  const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
  // The same folder twice is one watch: IN_MASK_ADD keeps what it had.
  const int wd = inotify_add_watch(fd_.Get(), folder.c_str(), kFolderEvents);
  if (wd < 0) return false;
  watched_.push_back({wd, p.filename().string(), path});
  return true;
}

std::vector<std::string> FileWatch::Changed() {
  std::vector<std::string> changed;
  auto note = [&](const Watched& w) {
    if (std::find(changed.begin(), changed.end(), w.path) == changed.end())
      changed.push_back(w.path);
  };
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd_.Get(), buffer, sizeof buffer);
    // The descriptor does not block, so an empty queue gives -1 and ends the loop.
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      // The name is padded with NULs; an event of the folder itself has none.
      const std::string name = event.len > 0 ? std::string(buffer + at + sizeof event) : "";
      at += static_cast<ssize_t>(sizeof event + event.len);
      const bool whole = (event.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
      for (const Watched& w : watched_) {
        // Overflow is tested first because its event carries wd -1, which matches no entry.
        if ((event.mask & IN_Q_OVERFLOW) != 0 ||
            (w.wd == event.wd && (whole || (!name.empty() && w.name == name))))
          note(w);
      }
    }
  }
  return changed;
}

}  // namespace fleet
