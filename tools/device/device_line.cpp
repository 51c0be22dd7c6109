#include "device_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace device {

namespace {

volatile sig_atomic_t stop_requested = 0;
sigset_t wait_mask;  // the mask while waiting: stop signals let through

void OnStopSignal(int) {
  stop_requested = 1;
}

std::int64_t MonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

timespec MicrosToTimespec(std::int64_t micros) {
  return {static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000 * 1000)};
}

bool MakeRaw(int fd, std::string& error) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    error = std::string("cannot read the line's settings: ") + std::strerror(errno);
    return false;
  }
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    error = std::string("cannot set the line raw: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

void InstallStopSignals() {
  // Paced echoes are timed sleeps; the default 50 us slack would add to every one.
  prctl(PR_SET_TIMERSLACK, 1UL);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigset_t stops;
  sigemptyset(&stops);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(sig, &action, nullptr);
    sigaddset(&stops, sig);
  }
  sigprocmask(SIG_BLOCK, &stops, &wait_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&wait_mask, sig);
}

DeviceLine::DeviceLine() : start_(MonotonicMicros()) {}

DeviceLine::~DeviceLine() {
  if (own_slave_fd_ >= 0) close(own_slave_fd_);
  if (fd_ >= 0) close(fd_);
}

std::int64_t DeviceLine::Now() const {
  return MonotonicMicros() - start_;
}

bool DeviceLine::OpenNewPty(std::string& slave_path, std::string& error) {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  fd_ = master;
  own_slave_fd_ = slave;
  fcntl(fd_, F_SETFD, FD_CLOEXEC);
  fcntl(own_slave_fd_, F_SETFD, FD_CLOEXEC);
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  slave_path = name;
  return MakeRaw(fd_, error) && MakeRaw(own_slave_fd_, error);
}

bool DeviceLine::OpenPort(const std::string& path, std::string& error) {
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return MakeRaw(fd_, error);
}

bool DeviceLine::UseLineSettings(std::string& error) {
  termios t{};
  if (tcgetattr(fd_, &t) != 0) {
    error = std::string("cannot read the line's settings: ") + std::strerror(errno);
    return false;
  }
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS);
  t.c_cflag |= CS7 | PARENB | PARODD | CLOCAL | CREAD;
  t.c_iflag &= ~static_cast<tcflag_t>(PARMRK | INPCK | ISTRIP);
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  if (tcsetattr(fd_, TCSANOW, &t) != 0) {
    error = std::string("cannot set 9600 7O1: ") + std::strerror(errno);
    return false;
  }
  return true;
}

DeviceLine::Got DeviceLine::Receive(std::uint8_t& byte, std::int64_t& at) {
  while (next_ == buffered_) {
    if (stop_requested) return Got::kStopped;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ppoll(&p, 1, nullptr, &wait_mask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Got::kClosed;
    }
    const ssize_t n = read(fd_, buffer_, sizeof buffer_);
    if (n > 0) {
      buffered_ = static_cast<std::size_t>(n);
      next_ = 0;
      // Our own slave only kept the master from hanging up before the system
      // opened the line. Now that the system is there, its close must show.
      if (own_slave_fd_ >= 0) {
        close(own_slave_fd_);
        own_slave_fd_ = -1;
      }
      break;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // EIO on a master whose slave closed, or a hang-up with nothing left.
    if (n < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return Got::kClosed;
  }
  byte = buffer_[next_++];
  at = Now();
  return Got::kByte;
}

DeviceLine::Got DeviceLine::SendAt(std::uint8_t byte, std::int64_t not_before, std::int64_t& at) {
  // Sleep in poll so that a stop signal still ends the wait.
  for (std::int64_t left = not_before - Now(); left > 0; left = not_before - Now()) {
    if (stop_requested) return Got::kStopped;
    const timespec timeout = MicrosToTimespec(left);
    ppoll(nullptr, 0, &timeout, &wait_mask);
  }
  for (;;) {
    if (stop_requested) return Got::kStopped;
    const ssize_t n = write(fd_, &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd_, POLLOUT, 0};
      ppoll(&p, 1, nullptr, &wait_mask);
      continue;
    }
    return Got::kClosed;
  }
  at = Now();
  return Got::kByte;
}

}  // namespace device
