/*
 * Opens pseudo-terminals and moves bytes through the master end. PtyPair makes the slave raw and
 * the master non-blocking, so a write to a full pty comes back to WriteAll, which lets its caller
 * decide how to wait. Both read methods add what they take to `received_`, and Received() first
 * drains what is pending, so that its text is the whole history.
 */
#include "pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "child_env.h"

namespace ktest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

}  // namespace

PtyFds OpenPty(const winsize* size) {
  PtyFds fds;
  char name[256];
  if (openpty(&fds.master, &fds.slave, name, nullptr, size) < 0) ThrowErrno("openpty");
  fds.slave_path = name;
  // openpty takes no close-on-exec flag, so it is set afterwards on each end.
  for (int fd : {fds.master, fds.slave}) {
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) ThrowErrno("fcntl");
  }
  return fds;
}

void MakeRaw(int fd) {
  termios modes{};
  if (tcgetattr(fd, &modes) < 0) ThrowErrno("tcgetattr");
  cfmakeraw(&modes);
  if (tcsetattr(fd, TCSANOW, &modes) < 0) ThrowErrno("tcsetattr");
}

PtyPair::PtyPair() {
  PtyFds fds = OpenPty();
  master_ = fds.master;
  slave_ = fds.slave;
  slave_path_ = fds.slave_path;
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  MakeRaw(slave_);
}

PtyPair::~PtyPair() {
  CloseMaster();
  close(slave_);
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) close(master_);
  // The -1 makes a second call, or the destructor after a hang-up, do nothing.
  master_ = -1;
}

void WriteAll(int fd, std::string_view bytes, const std::function<void()>& while_full) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      // The callback has to wait or make room; if it did neither, this loop would spin until the
      // pty takes more.
      while_full();
    } else {
      ThrowErrno("write to pty");
    }
  }
}

void PtyPair::Write(std::string_view bytes) {
  WriteAll(master_, bytes, [this] {
    pollfd pfd{master_, POLLOUT, 0};
    poll(&pfd, 1, 10);
  });
}

std::string PtyPair::Read(milliseconds timeout) {
  pollfd pfd{master_, POLLIN, 0};
  // An empty result may mean a timeout, a hang-up or an error; the caller cannot tell them apart.
  if (poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return "";
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) return "";
  std::string got(buffer, static_cast<std::size_t>(n));
  received_ += got;
  return got;
}

std::string PtyPair::ReadBytes(std::size_t count, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string got;
  while (got.size() < count) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{master_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    // Asks for no more than is missing, so later bytes stay in the pty for the next read: with 7
    // of 10 there, at most 3 are taken.
    const ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  received_ += got;
  return got;
}

const std::string& PtyPair::Received() {
  while (!Read(milliseconds(0)).empty()) {
  }
  return received_;
}

}  // namespace ktest
