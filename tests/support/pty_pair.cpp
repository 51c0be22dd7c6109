#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ktest {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

PtyPair::PtyPair() {
  char name[256];
  if (openpty(&master_, &slave_, name, nullptr, nullptr) < 0) ThrowErrno("openpty");
  slave_path_ = name;
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  termios modes{};
  if (tcgetattr(slave_, &modes) < 0) ThrowErrno("tcgetattr");
  cfmakeraw(&modes);
  if (tcsetattr(slave_, TCSANOW, &modes) < 0) ThrowErrno("tcsetattr");
}

PtyPair::~PtyPair() {
  close(master_);
  close(slave_);
}

void PtyPair::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd pfd{master_, POLLOUT, 0};
      poll(&pfd, 1, 10);
    } else {
      ThrowErrno("write to pty");
    }
  }
}

std::string PtyPair::Read(std::chrono::milliseconds timeout) {
  pollfd pfd{master_, POLLIN, 0};
  if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return "";
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return "";
  std::string got(buffer, static_cast<std::size_t>(n));
  received_ += got;
  return got;
}

const std::string& PtyPair::Received() {
  while (!Read(std::chrono::milliseconds(0)).empty()) {
  }
  return received_;
}

}  // namespace ktest
