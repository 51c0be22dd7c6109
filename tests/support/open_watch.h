// Counts the opens of a file while it is watched (inotify), so that a test can
// tell a program looked at a device without opening it.
#pragma once

#include <string>

namespace ktest {

class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path);  // throws when it cannot watch
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // The opens seen since the watch began.
  int Opens();

 private:
  int fd_ = -1;
  int opens_ = 0;
};

}  // namespace ktest
