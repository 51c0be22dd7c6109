// The device's end of the line: the master of a new pseudo-terminal, or a given
// device. Every wait is a poll that a stop signal (SIGINT, SIGTERM, SIGHUP) ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace device {

class DeviceLine {
 public:
  DeviceLine();
  ~DeviceLine();
  DeviceLine(const DeviceLine&) = delete;
  DeviceLine& operator=(const DeviceLine&) = delete;

  // A new pair; slave_path is what the system opens.
  bool OpenNewPty(std::string& slave_path, std::string& error);
  bool OpenPort(const std::string& path, std::string& error);
  // 9600 baud, 7 data bits, odd parity, 1 stop bit, raw, no parity marks.
  bool UseLineSettings(std::string& error);

  enum class Got : std::uint8_t { kByte, kClosed, kStopped };
  // Waits for the next byte from the system; at is when it was read. Times are
  // nanoseconds since the line was opened.
  Got Receive(std::uint8_t& byte, std::int64_t& at);
  // Sends byte so that it is at the far end at not_before, to within a few
  // microseconds; at is when the write began.
  Got SendAt(std::uint8_t byte, std::int64_t not_before, std::int64_t& at);

  // Waits for the system to open the line (on a pseudo-terminal of our own,
  // until the line's settings change; elsewhere not at all), then sends `byte`
  // every millisecond for `nanos`; sent_at gets the time of each.
  Got Chatter(std::uint8_t byte, std::int64_t nanos, std::vector<std::int64_t>& sent_at);

  // What the system sent and this side has not taken, read or still queued,
  // is dropped: at the end of a session, before the next system can come.
  void DropInput();
  // Ready for the next system on the same line: a pseudo-terminal of our own
  // is kept from hanging up once the last system closes it.
  void NextSession();

  std::int64_t Now() const;

 private:
  bool HoldOwnSlave();

  int fd_ = -1;
  int own_slave_fd_ = -1;  // held until the system has spoken, see Receive
  std::string own_slave_path_;
  bool awaiting_system_ = true;  // no byte yet from the session's system
  std::int64_t start_ = 0;
  std::uint8_t buffer_[256];
  std::size_t buffered_ = 0;
  std::size_t next_ = 0;
  std::int64_t buffered_at_ = 0;
  std::int64_t spin_until_ = 0;   // after an echo, Receive spins until then
  std::int64_t write_nanos_ = 0;  // how long a write takes to hand a byte over
};

// Installs the stop-signal handlers; the signals are blocked except while waiting.
void InstallStopSignals();

}  // namespace device
