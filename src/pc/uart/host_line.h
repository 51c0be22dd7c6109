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
#include <span>
#include <string>

#include "pc/uart/uart.h"

namespace pc {

struct ReceivedByte {
  std::uint8_t value = 0;
  std::uint8_t errors = 0;  // line status bits 1 to 4

  bool operator==(const ReceivedByte&) const = default;
};

// Undoes PARMRK's escapes: \377 \0 c is c with a parity or framing error (taken
// as a parity error), \377 \0 \0 a break, \377 \377 a literal FFh. Keeps its
// state across reads, since a mark can be split between two.
class MarkDecoder {
 public:
  void Decode(std::span<const std::uint8_t> in, std::deque<ReceivedByte>& out);

 private:
  enum class State : std::uint8_t { kPlain, kEscape, kMark };
  State state_ = State::kPlain;
};

// The operator's line for a port that failed to open ("kavendo: COM2
// (/dev/ttyUSB0): Permission denied - add your user to the dialout group") or
// that was lost while in use. `holder` names who holds a busy port.
std::string LineErrorMessage(const std::string& name, const std::string& path, int error, bool lost,
                             const std::string& holder = "");

// Who holds the file at `path` ("process 1234 (minicom)"), by its lock or an
// open descriptor as /proc tells; "" when nobody else can be seen.
std::string LineHolder(const std::string& path);
// The same line with the reason in words: "kavendo: COM2 (WHERE): REASON", or
// "...: line lost - REASON".
std::string LineReasonMessage(const std::string& name, const std::string& where,
                              const std::string& reason, bool lost);

// The modes that carry the UART's line settings, made from the line's present
// ones: raw with parity marked, the frame's size, parity and stop bits, and the
// standard speed nearest the divisor's (the present one for divisor 0). baud is
// the speed the modes hold.
struct LineModes {
  termios modes;
  std::uint32_t baud;
};
LineModes ModesFor(const termios& present, const LineSettings& settings);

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
  int quiet_rests_ = 0;
  // False once a read has emptied the kernel's buffer, until a poll sees input:
  // a wait needs no read before it.
  bool maybe_readable_ = true;
};

}  // namespace pc
