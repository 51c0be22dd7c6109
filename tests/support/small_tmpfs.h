// A tmpfs of a few pages, mounted for one test, to fill a disk without filling
// the machine's. Mounting needs root (or CAP_SYS_ADMIN): where it is refused the
// test skips, saying why.
#pragma once

#include <string>

namespace ktest {

class SmallTmpfs {
 public:
  // `options` as for mount -o, e.g. "size=16k".
  SmallTmpfs(const std::string& folder, const std::string& options);
  ~SmallTmpfs();
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool Mounted() const { return why_not_.empty(); }
  // Why it could not be mounted.
  const std::string& WhyNot() const { return why_not_; }

 private:
  std::string folder_;
  std::string why_not_;
};

}  // namespace ktest
