#include "pc/side_file.h"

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
  Drop(SideFileReason(error) + (opening ? "" : "; " + lost_));
}

void SideFile::Drop(const std::string& reason) {
  Close();
  DeferExitMessage("kavendo: " + what_ + " " + EscapedText(path_) + ": " + reason);
}

}  // namespace pc
