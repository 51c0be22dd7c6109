#include "pc/side_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "pc/process/process_exit.h"
#include "pc/text_escape.h"

namespace pc {

namespace {

// How long a line waits, at most, for another writer's line to go in: theirs
// takes a few system calls, and past this the holder is not a run.
constexpr std::int64_t kLockBudgetMicros = 50000;
constexpr long kLockRetryNanos = 200000;

std::int64_t MonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// The appenders' lock on `fd`, asked for without blocking; false when another
// still held it once the budget was spent, or the file takes no locks.
bool LockForAppend(int fd) {
  const std::int64_t until = MonotonicMicros() + kLockBudgetMicros;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (MonotonicMicros() >= until) return false;
    const timespec pause{0, kLockRetryNanos};
    nanosleep(&pause, nullptr);
  }
  return true;
}

// Whether the regular file `fd` ends its last line; true when empty or when it
// cannot be read back (opened for writing only, and this user may not read it).
bool EndsItsLastLine(int fd, off_t size) {
  if (size == 0) return true;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int reading = open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (reading < 0) return true;
  char last = '\n';
  const ssize_t n = pread(reading, &last, 1, size - 1);
  close(reading);
  return n != 1 || last == '\n';
}

}  // namespace

std::string SideFileReason(int error) {
  switch (error) {
    case ENXIO:
      return "a FIFO that nobody reads";
    case EAGAIN:
      return "it takes no more without making the run wait (a full FIFO or pipe)";
    default:
      return std::strerror(error);
  }
}

SideFile::SideFile(std::string what, std::string lost)
    : what_(std::move(what)), lost_(std::move(lost)) {}

SideFile::~SideFile() {
  Close();
}

bool SideFile::Open(const std::string& path, OpenFor how) {
  Close();
  path_ = path;
  const OpenedFile opened = OpenForWriting(path, how);
  fd_ = opened.fd;
  if (!opened.refused.empty()) Drop(opened.refused);
  if (fd_ < 0 && opened.refused.empty()) Drop(opened.error, true);
  return fd_ >= 0;
}

bool SideFile::Write(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so EIO is reported; going round again could loop
    // forever.
    if (n <= 0) {
      Drop(n < 0 ? errno : EIO, false);
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

// Every run appends its line under an flock of the file: within it, the file's
// end is read (a line cut short before ours is ended first), the line is
// written, and a write the file took only part of is cut back to where it
// began, which no other appender can have written past meanwhile. The lock is
// never waited for beyond a few milliseconds: a file someone else keeps locked
// gets the line in one write without it, and a part of it is then cut back only
// while the file still ends where that write ended.
bool SideFile::AppendLine(std::string_view line) {
  if (fd_ < 0) return false;
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return Write(std::string(line) + "\n");
  const bool locked = LockForAppend(fd_);
  std::string text;
  if (fstat(fd_, &st) == 0 && !EndsItsLastLine(fd_, st.st_size)) text = "\n";
  text.append(line).append("\n");
  std::size_t done = 0;
  int error = 0;  // 0 with a part written: the file took only that part
  while (done < text.size()) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
    // Without the lock another line may come between two writes.
    if (!locked) break;
  }
  bool undone = done == 0;
  if (done > 0 && done < text.size()) {
    // After an appending write the offset is where it ended.
    const off_t end = lseek(fd_, 0, SEEK_CUR);
    const auto start = end - static_cast<off_t>(done);
    undone = start >= 0 && fstat(fd_, &st) == 0 && st.st_size == end && ftruncate(fd_, start) == 0;
  }
  if (locked) flock(fd_, LOCK_UN);
  if (done == text.size()) return true;
  const std::string why = error != 0 ? SideFileReason(error) : "it took only a part of the line";
  Drop(why + "; " + (undone ? lost_ : "only a part of this run's line is in it"));
  return false;
}

void SideFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void SideFile::Drop(int error, bool opening) {
  Drop(SideFileReason(error) + (opening ? "" : "; " + lost_));
}

void SideFile::Drop(const std::string& reason) {
  Close();
  DeferExitMessage("kavendo: " + what_ + " " + EscapedText(path_) + ": " + reason);
}

}  // namespace pc
