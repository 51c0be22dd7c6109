/*
 * Drives a serial device or pseudo-terminal through termios so that it can stand behind an
 * emulated UART. Open claims the device, saves its settings and makes it raw; Refuse and Fail turn
 * an error into a message and, like the destructor, end in Release, which puts the settings back.
 * Input goes from ReadAvailable through MarkDecoder into received_, where the driver's counters
 * refine the error bits, and TryReceive hands it out byte by byte. Send also advances busy_until_,
 * a model of the transmitter for drivers that do not report their own state. A negative fd_ means
 * the line was refused, lost or released, and sending or changing settings then does nothing.
 */
#include "pc/uart/host_line.h"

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
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "pc/clock.h"
#include "pc/dos/process_exit.h"
#include "pc/text_escape.h"
#include "pc/uart/line_wait.h"

namespace pc {

namespace {

// A rate with its termios code; the B constants are not the rates themselves.
struct Speed {
  std::uint32_t baud;
  speed_t code;
};

constexpr Speed kSpeeds[] = {{50, B50},        {75, B75},       {110, B110},     {134, B134},
                             {150, B150},      {200, B200},     {300, B300},     {600, B600},
                             {1200, B1200},    {1800, B1800},   {2400, B2400},   {4800, B4800},
                             {9600, B9600},    {19200, B19200}, {38400, B38400}, {57600, B57600},
                             {115200, B115200}};

// The standard speed nearest to what the divisor asks for.
Speed NearestSpeed(std::uint32_t baud) {
  // Only a strictly smaller gap replaces the best so far, so a tie goes to the lower rate: 14400
  // is 4800 away from both 9600 and 19200 and becomes 9600.
  Speed best = kSpeeds[0];
  for (const Speed& s : kSpeeds) {
    // The values are unsigned, so the smaller is always taken from the larger.
    const auto gap = [baud](std::uint32_t b) { return b > baud ? b - baud : baud - b; };
    if (gap(s.baud) < gap(best.baud)) best = s;
  }
  return best;
}

std::uint32_t BaudOf(speed_t code) {
  for (const Speed& s : kSpeeds) {
    if (s.code == code) return s.baud;
  }
  // A code outside the table counts as 9600. The result is never 0, which FrameMicros relies on
  // when it divides.
  return 9600;
}

// About a tenth of a second of idle rests before they grow.
constexpr int kQuietRestsBeforeLongRest = 100;
constexpr std::int64_t kLongRestMicros = 100000;

bool IsPtySlave(int fd) {
  struct stat st {};
  // When fstat fails the descriptor is treated as a real port.
  if (fstat(fd, &st) != 0) return false;
  const unsigned major_number = major(st.st_rdev);
  return (major_number >= 136 && major_number <= 143) || major_number == 3;
}

// Time on the wire for one byte: start bit, data, parity and stop bits, rounded up so the model
// does not call the transmitter idle too early. With 8 data bits, no parity and 1 stop bit at 9600
// baud, 10 bits take 1042 microseconds.
std::int64_t FrameMicros(std::uint32_t baud, const LineSettings& settings) {
  const int parity_bits = settings.parity == Parity::kNone ? 0 : 1;
  const std::int64_t bits = 1 + settings.data_bits + parity_bits + settings.stop_bits;
  return (bits * 1000000 + baud - 1) / baud;
}

// Raw input and output, receiver on, no modem control, parity checked and marked.
void MakeRaw(termios& t) {
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY);
  // Must follow cfmakeraw, which clears PARMRK. With both flags on and IGNPAR off, a bad byte
  // arrives as FF 00 and the byte, a break as FF 00 00, and a real FF doubled; MarkDecoder undoes
  // this.
  t.c_iflag |= INPCK | PARMRK;
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL;
  // With both at 0 a read returns at once, and a result of 0 means no data rather than the end of
  // the line.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

}  // namespace

// state_ lives on between calls, so a mark split across two reads is still recognised. FF 00 41
// gives 41 with a parity error, and FF FF gives one plain FF.
void MarkDecoder::Decode(std::span<const std::uint8_t> in, std::deque<ReceivedByte>& out) {
  for (const std::uint8_t c : in) {
    switch (state_) {
      case State::kPlain:
        if (c == 0xFF) {
          state_ = State::kEscape;
        } else {
          out.push_back({c, 0});
        }
        break;
      case State::kEscape:
        if (c == 0xFF) {
          out.push_back({0xFF, 0});
          state_ = State::kPlain;
        } else if (c == 0x00) {
          state_ = State::kMark;
        } else {
          // Not a mark the line discipline makes: keep both bytes as they came.
          out.push_back({0xFF, 0});
          out.push_back({c, 0});
          state_ = State::kPlain;
        }
        break;
      case State::kMark:
        // A zero byte with a parity error looks the same as a break in this encoding and is
        // reported as a break.
        out.push_back(c == 0x00 ? ReceivedByte{0x00, kLsrBreak} : ReceivedByte{c, kLsrParityError});
        state_ = State::kPlain;
        break;
    }
  }
}

namespace {

// Empty when the process has ended meanwhile; LineHolder then leaves the name out.
std::string CommandOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string command;
  std::getline(in, command);
  return command;
}

// The process holding a flock on the file, as /proc/locks lists it.
std::string LockHolder(const struct stat& file) {
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:6 0 EOF"
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    if (!(fields >> number >> kind >> mode >> access >> pid >> where)) continue;
    // A process still waiting for a lock has an arrow in this field, so only holders get past
    // here.
    if (kind != "FLOCK") continue;
    unsigned dev_major = 0, dev_minor = 0;
    unsigned long long inode = 0;
    // The device numbers are hexadecimal and the inode decimal: 00:1a:6 is major 0, minor 26,
    // inode 6.
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &dev_major, &dev_minor, &inode) != 3) continue;
    if (makedev(dev_major, dev_minor) == file.st_dev && inode == file.st_ino) return pid;
  }
  return {};
}

// Another process with the file open, found through /proc/*/fd.
std::string OpenerOf(const struct stat& file) {
  std::error_code ignored;
  const std::string self = std::to_string(getpid());
  for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string pid = process.path().filename().string();
    // Only all-digit names are processes. Our own is skipped because we may have the device open
    // ourselves while asking.
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    // A directory that cannot be opened gives an empty range, so processes that have ended or may
    // not be inspected are passed over and an opener can go unfound.
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", ignored)) {
      struct stat st {};
      if (stat(fd.path().c_str(), &st) != 0) continue;
      // A character device is compared by device number, so the same port opened through another
      // node still matches.
      const bool same = S_ISCHR(file.st_mode)
                            ? S_ISCHR(st.st_mode) && st.st_rdev == file.st_rdev
                            : st.st_dev == file.st_dev && st.st_ino == file.st_ino;
      if (same) return pid;
    }
  }
  return {};
}

}  // namespace

std::string LineHolder(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return {};
  std::string pid = LockHolder(file);
  // A port can be held without a flock, for instance by TIOCEXCL alone; then whoever has it open
  // is looked for.
  if (pid.empty() || pid == std::to_string(getpid())) pid = OpenerOf(file);
  if (pid.empty()) return {};
  const std::string command = CommandOf(pid);
  // A process can set its own name, so it is escaped like other outside text.
  return "process " + pid + (command.empty() ? "" : " (" + EscapedText(command) + ")");
}

// Gives, for example, "kavendo: COM1 (/dev/ttyS0): line lost - Input/output error".
std::string LineReasonMessage(const std::string& name, const std::string& where,
                              const std::string& reason, bool lost) {
  return "kavendo: " + EscapedText(name) + " (" + EscapedText(where) +
         "): " + (lost ? "line lost - " : "") + EscapedText(reason);
}

std::string LineErrorMessage(const std::string& name, const std::string& path, int error, bool lost,
                             const std::string& holder) {
  const std::string port = "kavendo: " + EscapedText(name) + " (" + EscapedText(path) + ")";
  // The advice below fits only a failed open, so a lost line gets the general wording whatever the
  // error.
  if (lost) return LineReasonMessage(name, path, std::strerror(error), true);
  switch (error) {
    case EACCES:
    case EPERM:
      return port + ": " + std::strerror(error) + " - add your user to the dialout group";
    case EBUSY:
    // What flock reports, with LOCK_NB, for a lock held elsewhere; EBUSY is what opening an
    // exclusive terminal gives.
    case EWOULDBLOCK:
      return port + (holder.empty() ? " is locked by another process" : " is in use by " + holder);
    case ENOTTY:
      return port + ": not a serial line (" + std::strerror(error) + ")";
    default:
      return LineReasonMessage(name, path, std::strerror(error), false);
  }
}

// A refused device still leaves a constructed object, with the message in open_error_, so
// construction alone does not mean the line is open.
HostLine::HostLine(std::string name, std::string path)
    : name_(std::move(name)), path_(std::move(path)) {
  Open();
}

HostLine::~HostLine() {
  Release();
}

void HostLine::Open() {
  // O_NONBLOCK also keeps the open from waiting for a carrier, and O_NOCTTY keeps the device from
  // becoming our controlling terminal.
  const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Refuse(errno);
  fd_ = fd;
  if (!isatty(fd_)) return Refuse(ENOTTY);
  ioctl(fd_, TIOCEXCL);
  // TIOCEXCL does not stop root; the lock stops everyone who asks for it.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) return Refuse(errno);
  // Comes after the lock, so the modes of a port in use by another locker are neither saved nor
  // changed. From here on Release restores them.
  if (tcgetattr(fd_, &original_) != 0) return Refuse(errno);
  original_saved_ = true;
  pty_ = IsPtySlave(fd_);

  // Opening raised DTR and RTS; the UART's modem control starts at 0.
  const int lines = TIOCM_DTR | TIOCM_RTS;
  // The result is not checked: a pseudo-terminal has no modem lines to clear and can still carry
  // data.
  ioctl(fd_, TIOCMBIC, &lines);

  termios raw = original_;
  MakeRaw(raw);
  if (tcsetattr(fd_, TCSANOW, &raw) != 0) return Refuse(errno);
  // Holds until ApplyLineSettings computes it from the settings asked for.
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
  // These two requests are probes. Where the driver refuses them, the frame model replaces its
  // transmitter state, and marks are taken as parity errors.
  has_driver_lsr_ = ioctl(fd_, TIOCSERGETLSR, &lsr) == 0;
  serial_icounter_struct counters{};
  has_counters_ = ioctl(fd_, TIOCGICOUNT, &counters) == 0;
  if (has_counters_) {
    // The counters may already hold older errors, so their present values are the baseline;
    // otherwise those errors would be charged to the first byte read.
    overruns_ = counters.overrun + counters.buf_overrun;
    frame_errors_ = counters.frame;
    parity_errors_ = counters.parity;
  }
}

// Undoes only what the saved flags say was done, so it also serves an Open that stopped halfway.
// Everything is restored before the close, since each step needs the descriptor.
void HostLine::Release() {
  if (fd_ < 0) return;
  if (serial_saved_) {
    serial_struct serial{};
    // Reads the settings afresh and replaces just the flags, leaving other fields as they are now.
    if (ioctl(fd_, TIOCGSERIAL, &serial) == 0) {
      serial.flags = original_serial_flags_;
      ioctl(fd_, TIOCSSERIAL, &serial);
    }
  }
  if (original_saved_) tcsetattr(fd_, TCSANOW, &original_);
  // A pseudo-terminal outlives our descriptor, and so would its exclusive flag.
  ioctl(fd_, TIOCNXCL);
  close(fd_);
  fd_ = -1;
}

void HostLine::Refuse(int error) {
  const bool busy = error == EBUSY || error == EWOULDBLOCK;
  // Finding the holder means searching /proc, so it is done only for the busy errors.
  open_error_ = LineErrorMessage(name_, path_, error, false, busy ? LineHolder(path_) : "");
  Release();
}

// For a line that breaks while in use. Only the first failure is reported, as Release makes fd_
// negative, and received bytes not yet taken are discarded.
void HostLine::Fail(int error) {
  if (fd_ < 0) return;
  DeferExitMessage(LineErrorMessage(name_, path_, error, true));
  Release();
  received_.clear();
}

// Returns once the kernel has the byte, not once it is on the wire. A buffer that stays full for 2
// seconds ends the line with ETIMEDOUT.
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
  // A reply may follow soon, so Wait goes back to short rests.
  quiet_rests_ = 0;
  // A pseudo-terminal's transmitter is always idle, so it needs no frame model.
  if (pty_) return;
  const std::int64_t now = NowMicros();
  // The frame starts after those still going out, or now if there are none. At 1042 microseconds a
  // frame, two bytes sent together at time 0 leave busy_until_ at 2084.
  busy_until_ = std::max(now, busy_until_) + frame_micros_;
}

// Reads until a short read shows that the kernel's buffer is empty, which spares a further call
// just to get EAGAIN. Clearing maybe_readable_ then keeps TryReceive from reading again until Wait
// sees something.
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
    // The counters describe this batch, so entries queued earlier must keep their errors.
    const std::size_t first_new = received_.size();
    decoder_.Decode(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), received_);
    bool framing_only = false;
    const std::uint8_t overrun = OverrunSeen(framing_only);
    for (std::size_t i = first_new; i < received_.size(); ++i) {
      // The kernel uses one mark for parity and framing errors; only the counters tell them apart.
      if (framing_only && (received_[i].errors & kLsrParityError)) {
        received_[i].errors = (received_[i].errors & ~kLsrParityError) | kLsrFramingError;
      }
    }
    // The counter does not say where in the batch bytes were lost, so the first new one carries
    // the flag.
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
  // If both counts moved, the marks cannot be told apart and stay parity errors.
  framing_only = counters.frame != frame_errors_ && counters.parity == parity_errors_;
  overruns_ = overruns;
  frame_errors_ = counters.frame;
  parity_errors_ = counters.parity;
  return overrun ? kLsrOverrun : 0;
}

// Never waits, and makes no system call while the line is known to be quiet, so it can be polled
// often.
bool HostLine::TryReceive(std::uint8_t& byte, std::uint8_t& errors) {
  errors = 0;
  if (received_.empty() && maybe_readable_) ReadAvailable();
  if (received_.empty()) return false;
  byte = received_.front().value;
  errors = received_.front().errors;
  received_.pop_front();
  return true;
}

std::int64_t HostLine::MicrosUntilIdle() const {
  return std::max<std::int64_t>(0, busy_until_ - NowMicros());
}

std::uint8_t HostLine::TransmitterStatus() {
  // A line that is gone counts as idle, so a program waiting for its transmitter is not held
  // forever.
  if (fd_ < 0 || pty_) return kLsrTxIdle;
  if (has_driver_lsr_) {
    unsigned int lsr = 0;
    if (ioctl(fd_, TIOCSERGETLSR, &lsr) == 0) {
      if (lsr & TIOCSER_TEMT) return kLsrTxIdle;
      int queued = 0;
      // The driver is still sending: with nothing queued the last byte is in the hardware, so the
      // next may be written; otherwise neither bit is set.
      return (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued == 0) ? kLsrThrEmpty : 0;
    }
    // Not asked again after a refusal; the frame model answers from now on.
    has_driver_lsr_ = false;
  }
  const std::int64_t left = MicrosUntilIdle();
  if (left == 0) return kLsrTxIdle;
  // At most one frame left means the last byte is being shifted out. For two 1042-microsecond
  // frames begun at 0, the answer at 500 is 0, at 1500 kLsrThrEmpty, and from 2084 idle.
  return left <= frame_micros_ ? kLsrThrEmpty : 0;
}

void HostLine::SetModemLines(bool dtr, bool rts) {
  if (fd_ < 0 || pty_) return;
  // Makes a call only when the line changes, since programs may write the same value repeatedly.
  const auto drive = [this](int line, bool on, bool& state) {
    if (on == state) return;
    ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line);
    state = on;
  };
  drive(TIOCM_DTR, dtr, dtr_);
  drive(TIOCM_RTS, rts, rts_);
}

// Computes the modes without touching a device. A baud of 0 keeps the present speed, and data bits
// outside 5 to 8 are clamped.
LineModes ModesFor(const termios& present, const LineSettings& settings) {
  LineModes wanted{present, BaudOf(cfgetospeed(&present))};
  termios& t = wanted.modes;
  MakeRaw(t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[std::clamp<int>(settings.data_bits, 5, 8) - 5];
  switch (settings.parity) {
    case Parity::kNone:
      break;
    case Parity::kOdd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case Parity::kEven:
      t.c_cflag |= PARENB;
      break;
    case Parity::kMark:
      // With CMSPAR the parity bit is constant: PARODD makes it a mark, and its absence a space.
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case Parity::kSpace:
      t.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (settings.stop_bits > 1) t.c_cflag |= CSTOPB;
  if (settings.baud != 0) {
    const Speed speed = NearestSpeed(settings.baud);
    cfsetispeed(&t, speed.code);
    cfsetospeed(&t, speed.code);
    wanted.baud = speed.baud;
  }
  return wanted;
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
  // Uses the standard rate that was chosen, not the one asked for, so the model follows the real
  // line.
  frame_micros_ = FrameMicros(wanted.baud, settings);
  if (settings.send_break != break_on_ && !pty_) {
    ioctl(fd_, settings.send_break ? TIOCSBRK : TIOCCBRK);
    break_on_ = settings.send_break;
  }
}

// True only when the deadline itself was reached. False may mean a byte, a key or a signal, or
// just the end of a rest, so the caller has to look and call again.
bool HostLine::Wait(bool want_byte, std::int64_t deadline) {
  const bool watch_line = want_byte && fd_ >= 0 && received_.empty();
  if (want_byte && fd_ >= 0 && !received_.empty()) return false;

  // Bytes, keys and signals end a wait at once, so only the wake-ups for nothing
  // cost anything: after a quiet spell they come less often. A caller polling the
  // line status gets its answer within a rest even when nothing comes.
  std::int64_t rest = quiet_rests_ < kQuietRestsBeforeLongRest ? 1000 : kLongRestMicros;
  if (fd_ >= 0 && !pty_ && TransmitterStatus() != kLsrTxIdle) {
    // Wake when the transmitter should be done; the driver's own state has to be
    // asked again, so look at it often.
    rest = has_driver_lsr_ ? 200 : std::clamp<std::int64_t>(MicrosUntilIdle(), 20, 1000);
  }
  const std::int64_t rest_end = NowMicros() + rest;
  // The poll ends at the earlier of the two moments, and only the deadline counts as a time-out.
  const bool until_deadline = deadline <= rest_end;
  short revents = 0;
  const PollEnd end =
      PollLine(watch_line ? fd_ : -1, POLLIN, until_deadline ? deadline : rest_end, revents);
  quiet_rests_ = end == PollEnd::kDeadline ? quiet_rests_ + 1 : 0;
  if (watch_line) {
    // After a signal revents says nothing about the line, so the earlier knowledge is kept.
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
