#include "pc/local_line/host_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "pc/clock.h"
#include "pc/events.h"
#include "pc/line/clean_start.h"
#include "pc/line/line_messages.h"
#include "pc/line/line_wait.h"
#include "pc/local_line/line_access.h"
#include "pc/local_line/line_holder.h"
#include "pc/local_line/line_modes.h"

namespace pc {

namespace {

bool IsPtySlave(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  const unsigned major_number = major(st.st_rdev);
  return (major_number >= 136 && major_number <= 143) || major_number == 3;
}

void IoctlModemLines(int fd, unsigned long request, int lines) {
  ioctl(fd, request, &lines);
}

ModemLineCall modem_line_call = IoctlModemLines;

}  // namespace

void SetModemLineCall(ModemLineCall call) {
  modem_line_call = call != nullptr ? call : IoctlModemLines;
}

HostLine::HostLine(std::string name, std::string path)
    : name_(std::move(name)), path_(std::move(path)) {
  Open();
}

HostLine::~HostLine() {
  Release();
}

void HostLine::Open() {
  const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Refuse(errno);
  fd_ = fd;
  if (!isatty(fd_)) return Refuse(ENOTTY);
  ioctl(fd_, TIOCEXCL);
  // TIOCEXCL does not stop root; the lock stops everyone who asks for it.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) return Refuse(errno);
  if (tcgetattr(fd_, &original_) != 0) return Refuse(errno);
  original_saved_ = true;
  pty_ = IsPtySlave(fd_);
  EventsWatch(fd_);

  // Opening raised DTR and RTS; the UART's modem control starts at 0.
  modem_line_call(fd_, TIOCMBIC, TIOCM_DTR | TIOCM_RTS);

  termios raw = original_;
  MakeRaw(raw);
  if (tcsetattr(fd_, TCSANOW, &raw) != 0) return Refuse(errno);
  frame_micros_ = FrameMicros(BaudOf(cfgetospeed(&raw)), LineSettings{});

  if (pty_) return;
  // A lock-step protocol pays a USB adapter's latency timer on every byte.
  serial_struct serial{};
  if (ioctl(fd_, TIOCGSERIAL, &serial) == 0) {
    original_serial_flags_ = serial.flags;
    serial.flags |= ASYNC_LOW_LATENCY;
    serial_saved_ = ioctl(fd_, TIOCSSERIAL, &serial) == 0;
  }
  unsigned int lsr = 0;
  has_driver_lsr_ = ioctl(fd_, TIOCSERGETLSR, &lsr) == 0;
  serial_icounter_struct counters{};
  has_counters_ = ioctl(fd_, TIOCGICOUNT, &counters) == 0;
  if (has_counters_) {
    overruns_ = counters.overrun + counters.buf_overrun;
    frame_errors_ = counters.frame;
    parity_errors_ = counters.parity;
  }
}

void HostLine::Release() {
  if (fd_ < 0) return;
  if (serial_saved_) {
    serial_struct serial{};
    if (ioctl(fd_, TIOCGSERIAL, &serial) == 0) {
      serial.flags = original_serial_flags_;
      ioctl(fd_, TIOCSSERIAL, &serial);
    }
  }
  if (original_saved_) tcsetattr(fd_, TCSANOW, &original_);
  // A pseudo-terminal outlives our descriptor, and so would its exclusive flag.
  ioctl(fd_, TIOCNXCL);
  EventsForget(fd_);
  close(fd_);
  fd_ = -1;
}

void HostLine::Refuse(int error) {
  std::string detail;
  if (error == EBUSY || error == EWOULDBLOCK) detail = LineHolder(path_);
  if (error == EACCES || error == EPERM) detail = AccessAdviceFor(path_);
  open_error_ = LineErrorMessage(name_, path_, error, false, detail);
  Release();
}

void HostLine::Fail(int error) {
  if (fd_ < 0) return;
  ReportLineLost(name_, path_, std::strerror(error));
  Release();
  received_.clear();
}

void HostLine::DiscardInput() {
  if (fd_ < 0) return;
  tcflush(fd_, TCIFLUSH);
  received_.clear();
  decoder_ = MarkDecoder{};
  // What an adapter's chip or the far end still sends comes after the flush.
  DropUntilQuiet(kCleanQuietMicros, kCleanMostMicros, [this](std::int64_t moment) {
    pollfd p{fd_, POLLIN, 0};
    const std::int64_t left = std::max<std::int64_t>(0, moment - NowMicros());
    const int ready = poll(&p, 1, static_cast<int>((left + 999) / 1000));
    // A signal is for the system's next call to serve; a line gone, for its next read.
    if (ready < 0 || (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))))
      return Dropped::kStop;
    std::uint8_t dropped[256];
    return ready > 0 && read(fd_, dropped, sizeof dropped) > 0 ? Dropped::kSome : Dropped::kNothing;
  });
  maybe_readable_ = true;
}

void HostLine::Send(std::uint8_t byte) {
  if (fd_ < 0) return;
  for (;;) {
    const ssize_t n = write(fd_, &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The kernel's buffer is full: a lock-step line never gets here unless the
      // far end stopped taking data.
      pollfd out{fd_, POLLOUT, 0};
      if (poll(&out, 1, 2000) > 0 && !(out.revents & (POLLERR | POLLHUP))) continue;
      return Fail(ETIMEDOUT);
    }
    return Fail(n < 0 ? errno : EIO);
  }
  rests_.Sent();
  // A pseudo-terminal's transmitter is always idle, so it needs no frame model.
  if (pty_) return;
  const std::int64_t now = NowMicros();
  busy_until_ = std::max(now, busy_until_) + frame_micros_;
}

void HostLine::ReadAvailable() {
  std::uint8_t buffer[256];
  while (fd_ >= 0) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      maybe_readable_ = false;
      return;
    }
    if (n < 0) return Fail(errno);
    if (n == 0) {
      maybe_readable_ = false;
      return;
    }
    const std::size_t first_new = received_.size();
    decoder_.Decode(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), received_);
    bool framing_only = false;
    const std::uint8_t overrun = OverrunSeen(framing_only);
    for (std::size_t i = first_new; i < received_.size(); ++i) {
      if (framing_only && (received_[i].errors & kLsrParityError)) {
        received_[i].errors = (received_[i].errors & ~kLsrParityError) | kLsrFramingError;
      }
    }
    if (overrun && first_new < received_.size()) received_[first_new].errors |= overrun;
    if (static_cast<std::size_t>(n) < sizeof buffer) {
      maybe_readable_ = false;
      return;
    }
  }
}

// The driver's counters since the last look: an overrun, and whether the marks
// just read were framing errors rather than parity errors.
std::uint8_t HostLine::OverrunSeen(bool& framing_only) {
  framing_only = false;
  if (!has_counters_) return 0;
  serial_icounter_struct counters{};
  if (ioctl(fd_, TIOCGICOUNT, &counters) != 0) return 0;
  const int overruns = counters.overrun + counters.buf_overrun;
  const bool overrun = overruns != overruns_;
  framing_only = counters.frame != frame_errors_ && counters.parity == parity_errors_;
  overruns_ = overruns;
  frame_errors_ = counters.frame;
  parity_errors_ = counters.parity;
  return overrun ? kLsrOverrun : 0;
}

bool HostLine::TryReceive(std::uint8_t& byte, std::uint8_t& errors) {
  errors = 0;
  if (received_.empty() && maybe_readable_) ReadAvailable();
  if (received_.empty()) return false;
  byte = received_.front().value;
  errors = received_.front().errors;
  received_.pop_front();
  rests_.Received();
  return true;
}

std::int64_t HostLine::MicrosUntilIdle() const {
  return std::max<std::int64_t>(0, busy_until_ - NowMicros());
}

std::uint8_t HostLine::TransmitterStatus() {
  if (fd_ < 0 || pty_) return kLsrTxIdle;
  if (has_driver_lsr_) {
    unsigned int lsr = 0;
    if (ioctl(fd_, TIOCSERGETLSR, &lsr) == 0) {
      if (lsr & TIOCSER_TEMT) return kLsrTxIdle;
      int queued = 0;
      return (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued == 0) ? kLsrThrEmpty : 0;
    }
    has_driver_lsr_ = false;
  }
  const std::int64_t left = MicrosUntilIdle();
  if (left == 0) return kLsrTxIdle;
  return left <= frame_micros_ ? kLsrThrEmpty : 0;
}

void HostLine::SetModemLines(bool dtr, bool rts) {
  if (fd_ < 0 || pty_) return;
  const auto drive = [this](int line, bool on, bool& state) {
    if (on == state) return;
    modem_line_call(fd_, on ? TIOCMBIS : TIOCMBIC, line);
    state = on;
  };
  drive(TIOCM_DTR, dtr, dtr_);
  drive(TIOCM_RTS, rts, rts_);
}

void HostLine::ApplyLineSettings(const LineSettings& settings) {
  if (fd_ < 0) return;
  termios present{};
  if (tcgetattr(fd_, &present) != 0) return Fail(errno);
  LineModes wanted = ModesFor(present, settings);
  termios& t = wanted.modes;
  if (tcsetattr(fd_, TCSANOW, &t) != 0) {
    // A pseudo-terminal keeps 8 bits without parity whatever it is asked, and some
    // kernels refuse the request once it has been made: ask for its own form.
    if (!pty_ || errno != EINVAL) return Fail(errno);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= CS8;
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return Fail(errno);
  }
  frame_micros_ = FrameMicros(wanted.baud, settings);
  if (settings.send_break != break_on_ && !pty_) {
    ioctl(fd_, settings.send_break ? TIOCSBRK : TIOCCBRK);
    break_on_ = settings.send_break;
  }
}

bool HostLine::Wait(bool want_byte, std::int64_t deadline) {
  const bool watch_line = want_byte && fd_ >= 0 && received_.empty();
  if (want_byte && fd_ >= 0 && !received_.empty()) return false;

  // Bytes, keys and signals end a wait at once; the rest is the quiet-rest
  // rule's, so an idle run sleeps in one wait, and the byte loop's waits need
  // no timer.
  std::int64_t rest = rests_.Rest(watch_line);
  if (fd_ >= 0 && !pty_ && TransmitterStatus() != kLsrTxIdle) {
    // Wake when the transmitter should be done; the driver's own state has to be
    // asked again, so look at it often.
    rest = has_driver_lsr_ ? 200 : std::clamp<std::int64_t>(MicrosUntilIdle(), 20, 1000);
  }
  const std::int64_t rest_end = QuietRests::RestEnd(rest);
  const bool until_deadline = deadline <= rest_end;
  short revents = 0;
  const PollEnd end =
      PollLine(watch_line ? fd_ : -1, until_deadline ? deadline : rest_end, revents);
  rests_.Ended(QuietRests::EndOf(end == PollEnd::kDeadline, until_deadline));
  if (watch_line) {
    if (end != PollEnd::kInterrupted) maybe_readable_ = revents != 0;
    if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // Take what is still there; a line with nothing left has gone.
      ReadAvailable();
      if (received_.empty()) Fail(EIO);
    }
  }
  return end == PollEnd::kDeadline && until_deadline;
}

}  // namespace pc
