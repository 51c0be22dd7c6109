// The host serial line behind a COM port's UART: a real port, a USB adapter or a
// pseudo-terminal.
//
//   HostLine line("COM2", "/dev/ttyUSB0");  opens it at once: exclusive (TIOCEXCL
//                                          and flock), DTR and RTS dropped, raw
//                                          with parity and break marks (PARMRK)
//   line.OpenError()                       "" once open, else the operator's line
//                                          saying why it could not be opened
//   line.Present()                         false when the open failed or the line
//                                          failed since; a line lost in use gets
//                                          one line on stderr at the end of the run
//   line.Release()                         original termios back, closed; safe to
//                                          call twice and from the exit path
//
// Transmitter state comes from the driver (TIOCSERGETLSR) where it has it, else
// from the frame time at the configured speed; a pseudo-terminal has no line, so
// its transmitter is always idle and its modem lines exist only in the UART.
#pragma once

#include <termios.h>

#include <cstdint>
#include <deque>
#include <string>

#include "pc/line/quiet_rests.h"
#include "pc/line/uart_host.h"
#include "pc/local_line/mark_decoder.h"

namespace pc {

// Raises (TIOCMBIS) or lowers (TIOCMBIC) the modem lines `lines` (TIOCM_DTR,
// TIOCM_RTS) of the line at `fd`. Every modem-line call of a host line goes
// through it, so that a test can see them on a pseudo-terminal, which has no
// modem lines of its own to show.
using ModemLineCall = void (*)(int fd, unsigned long request, int lines);
// Null puts the ioctl back.
void SetModemLineCall(ModemLineCall call);

class HostLine final : public UartHost {
 public:
  HostLine(std::string name, std::string path);
  ~HostLine() override;
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  void Release() override;
  bool IsPseudoTerminal() const { return pty_; }
  int Fd() const { return fd_; }

  std::string OpenError() const override { return open_error_; }
  bool Present() override { return fd_ >= 0; }
  void Send(std::uint8_t byte) override;
  bool TryReceive(std::uint8_t& byte, std::uint8_t& errors) override;
  std::uint8_t TransmitterStatus() override;
  void SetModemLines(bool dtr, bool rts) override;
  void DiscardInput() override;
  void ApplyLineSettings(const LineSettings& settings) override;
  bool Wait(bool want_byte, std::int64_t deadline) override;

 private:
  void Open();
  void Refuse(int error);
  void Fail(int error);
  void ReadAvailable();
  std::uint8_t OverrunSeen(bool& framing_only);
  std::int64_t MicrosUntilIdle() const;

  std::string name_;
  std::string path_;
  std::string open_error_;
  int fd_ = -1;
  bool pty_ = false;
  bool has_driver_lsr_ = false;
  bool has_counters_ = false;
  bool original_saved_ = false;
  termios original_{};
  bool serial_saved_ = false;
  int original_serial_flags_ = 0;
  bool dtr_ = false;
  bool rts_ = false;
  bool break_on_ = false;
  std::int64_t frame_micros_ = 1042;  // 10 bits at 9600 baud until told otherwise
  std::int64_t busy_until_ = 0;       // frame model: when the last byte sent is out
  int overruns_ = 0;
  int frame_errors_ = 0;
  int parity_errors_ = 0;
  MarkDecoder decoder_;
  std::deque<ReceivedByte> received_;
  QuietRests rests_{kNoDeadline};  // a quiet local line's wait needs no rest
  // False once a read has emptied the kernel's buffer, until a poll sees input:
  // a wait needs no read before it.
  bool maybe_readable_ = true;
};

}  // namespace pc
