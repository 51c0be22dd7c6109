#include "device_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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

// A timed sleep wakes up to tens of microseconds late, more on a busy machine:
// it ends this long before a send is due, and the rest is spun.
constexpr std::int64_t kSendSpinNanos = 200000;
// After an echo the system's next byte follows within microseconds; a reader
// asleep in poll would add its own wake-up to each one. Long enough for a
// slow turnaround, short enough that the handshakes' 10 ms pauses mostly sleep.
constexpr std::int64_t kReceiveSpinNanos = 1000000;
constexpr std::int64_t kMaxWriteNanos = 100000;

std::int64_t MonotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

timespec NanosToTimespec(std::int64_t nanos) {
  return {static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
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

DeviceLine::DeviceLine() : start_(MonotonicNanos()) {}

DeviceLine::~DeviceLine() {
  if (own_slave_fd_ >= 0) close(own_slave_fd_);
  if (fd_ >= 0) close(fd_);
}

std::int64_t DeviceLine::Now() const {
  return MonotonicNanos() - start_;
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
  own_slave_path_ = name;
  return MakeRaw(fd_, error) && MakeRaw(own_slave_fd_, error);
}

bool DeviceLine::HoldOwnSlave() {
  if (own_slave_path_.empty()) return false;
  if (own_slave_fd_ >= 0) return true;
  own_slave_fd_ = open(own_slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  return own_slave_fd_ >= 0;
}

DeviceLine::Got DeviceLine::Chatter(std::uint8_t byte, std::int64_t nanos,
                                    std::vector<std::int64_t>& sent_at) {
  const timespec pause = NanosToTimespec(1000000);
  termios before{};
  if (own_slave_fd_ >= 0 && tcgetattr(own_slave_fd_, &before) == 0) {
    for (;;) {
      if (stop_requested) return Got::kStopped;
      termios now{};
      if (tcgetattr(own_slave_fd_, &now) != 0) return Got::kClosed;
      if (now.c_iflag != before.c_iflag || now.c_oflag != before.c_oflag ||
          now.c_cflag != before.c_cflag || now.c_lflag != before.c_lflag) {
        break;
      }
      ppoll(nullptr, 0, &pause, &wait_mask);
    }
  }
  for (const std::int64_t end = Now() + nanos; Now() < end;) {
    if (stop_requested) return Got::kStopped;
    const std::int64_t at = Now();
    if (write(fd_, &byte, 1) == 1) sent_at.push_back(at);
    ppoll(nullptr, 0, &pause, &wait_mask);
  }
  return Got::kByte;
}

void DeviceLine::DropInput() {
  tcflush(fd_, TCIFLUSH);
  next_ = buffered_ = 0;
}

void DeviceLine::NextSession() {
  next_ = buffered_ = 0;
  spin_until_ = 0;
  awaiting_system_ = true;
  // Fails while the last system still holds the line exclusively; then the
  // hang-up after it lets go is caught in Receive.
  HoldOwnSlave();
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
    if (Now() >= spin_until_) {
      const int ready = ppoll(&p, 1, nullptr, &wait_mask);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Got::kClosed;
      }
    } else {
      // The system, woken by our echo, may well be put on this processor: let
      // it run rather than spin ahead of it.
      sched_yield();
    }
    const ssize_t n = read(fd_, buffer_, sizeof buffer_);
    if (n > 0) {
      buffered_at_ = Now();
      buffered_ = static_cast<std::size_t>(n);
      next_ = 0;
      awaiting_system_ = false;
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
    if (n < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      // The last session's system let go before this one's came: the line
      // is still ours to keep open for it.
      if (awaiting_system_ && HoldOwnSlave()) continue;
      if (awaiting_system_ && errno == EBUSY) {
        // Another system has just taken the line; its open ends the hang-up.
        const timespec pause = NanosToTimespec(10000000);
        ppoll(nullptr, 0, &pause, &wait_mask);
        continue;
      }
      return Got::kClosed;
    }
  }
  // Bytes read together arrived together.
  at = buffered_at_;
  byte = buffer_[next_++];
  return Got::kByte;
}

DeviceLine::Got DeviceLine::SendAt(std::uint8_t byte, std::int64_t not_before, std::int64_t& at) {
  // A write to a pseudo-terminal takes a while to hand the byte over (on a
  // virtual machine, tens of microseconds): start that much early, so that the
  // byte is at the far end when its frame ends.
  const std::int64_t start = not_before - write_nanos_;
  // Sleep in poll so that a stop signal still ends the wait.
  for (std::int64_t left = start - Now(); left > 0; left = start - Now()) {
    if (stop_requested) return Got::kStopped;
    if (left > kSendSpinNanos) {
      const timespec timeout = NanosToTimespec(left - kSendSpinNanos);
      ppoll(nullptr, 0, &timeout, &wait_mask);
    } else {
      sched_yield();
    }
  }
  const std::int64_t write_start = Now();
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
  // Stamped with the write's start: the system cannot have the byte earlier, and
  // a write held up here must not shorten the system's pause that follows it.
  at = write_start;
  // A running mean; a write held up by the scheduler says nothing about the next.
  const std::int64_t written = Now();
  const std::int64_t took = std::min(written - write_start, kMaxWriteNanos);
  write_nanos_ += (took - write_nanos_) / 8;
  spin_until_ = written + kReceiveSpinNanos;
  return Got::kByte;
}

}  // namespace device
