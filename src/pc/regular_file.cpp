#include "pc/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pc/text_escape.h"

namespace pc {

namespace {

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// "" when `fd` is a regular file of at most `limit` bytes.
std::string Unfit(int fd, const std::string& name, std::int64_t limit) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return name + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return name + ": " + KindOf(st.st_mode) + ", not a file to read";
  if (limit > 0 && st.st_size > limit) {
    return name + ": " + std::to_string(st.st_size) + " bytes, more than the " +
           std::to_string(limit) + " allowed";
  }
  return {};
}

}  // namespace

std::string ReadRegularFile(const std::string& path, std::int64_t limit, std::string& text,
                            bool* missing) {
  const std::string name = EscapedText(path);
  // Opening a device for reading can act on it (a serial line's modem lines):
  // what the name stands for is looked at first through a path-only descriptor.
  const Descriptor where(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (missing != nullptr) *missing = where.Get() < 0 && (errno == ENOENT || errno == ENOTDIR);
  if (where.Get() < 0) return name + ": " + std::strerror(errno);
  if (std::string unfit = Unfit(where.Get(), name, limit); !unfit.empty()) return unfit;
  // The name may stand for something else by now: what is opened is looked at again.
  const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.Get() < 0) return name + ": " + std::strerror(errno);
  if (std::string unfit = Unfit(file.Get(), name, limit); !unfit.empty()) return unfit;
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(file.Get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return name + ": " + std::strerror(errno);
    }
    text.append(buffer, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the limit too.
    if (limit > 0 && static_cast<std::int64_t>(text.size()) > limit)
      return name + ": more than the " + std::to_string(limit) + " bytes allowed";
  }
  return {};
}

}  // namespace pc
