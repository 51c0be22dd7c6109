/*
 * Holds one descriptor, open or -1, and sends each failed open or write to Drop, which closes it
 * and leaves one message for the exit. Write then returns false at once, so a caller may go on
 * calling it.
 */
#include "pc/side_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "pc/process/process_exit.h"
#include "pc/text_escape.h"

namespace pc {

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

bool SideFile::Open(const std::string& path, int flags) {
  Close();
  path_ = path;
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, 0644);
  if (fd_ < 0) Drop(errno, true);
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

void SideFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void SideFile::Drop(int error, bool opening) {
  // The reason arrives as an argument, so a change to errno by close does not alter the message.
  Close();
  DeferExitMessage("kavendo: " + what_ + " " + EscapedText(path_) + ": " + SideFileReason(error) +
                   (opening ? "" : "; " + lost_));
}

}  // namespace pc
