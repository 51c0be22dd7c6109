// Where the UART meets the host line behind it, local or on the network: the
// line's side of the chip, and what the two tell each other (the line settings,
// the line status bits a received byte or the transmitter reports). Neither
// side sees the other's files; only the code that picks a COM port's line
// (pc/uart/line_kind.cpp) knows both.
#pragma once

#include <cstdint>
#include <string>

#include "pc/clock.h"

namespace pc {

// A clean start of the upload: when RTS comes on, what the line already holds
// (a stale echo of an earlier run, what an adapter's chip or a server kept) is
// dropped first, so the device's first byte is the first the system sees.
constexpr std::int64_t kCleanQuietMicros = 30000;
constexpr std::int64_t kCleanMostMicros = 250000;

// Line status bits.
constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrOverrun = 0x02;
constexpr std::uint8_t kLsrParityError = 0x04;
constexpr std::uint8_t kLsrFramingError = 0x08;
constexpr std::uint8_t kLsrBreak = 0x10;
constexpr std::uint8_t kLsrErrorBits = 0x1E;
constexpr std::uint8_t kLsrThrEmpty = 0x20;
constexpr std::uint8_t kLsrTxEmpty = 0x40;
constexpr std::uint8_t kLsrTxIdle = kLsrThrEmpty | kLsrTxEmpty;

enum class Parity : std::uint8_t { kNone, kOdd, kEven, kMark, kSpace };

struct LineSettings {
  std::uint32_t baud = 0;  // 0: keep the line's present speed
  std::uint8_t data_bits = 8;
  Parity parity = Parity::kNone;
  std::uint8_t stop_bits = 1;  // 2 also stands for the 1.5 of 5-bit words
  bool send_break = false;

  bool operator==(const LineSettings&) const = default;
};

// The far side of the UART.
class UartHost {
 public:
  virtual ~UartHost() = default;

  // Gives the line back (settings restored, closed); safe twice and from the exit
  // path. The line is then not present.
  virtual void Release() {}

  // Why the line could not be opened, as one line for the operator; "" once open.
  virtual std::string OpenError() const { return {}; }
  // False when the line could not be opened or has failed since.
  virtual bool Present() = 0;
  // One byte for the line, already masked to the word length.
  virtual void Send(std::uint8_t byte) = 0;
  // Takes the next received byte, if any. errors gets the line status error bits
  // that arrived with it, or without a byte (an overrun seen on its own).
  virtual bool TryReceive(std::uint8_t& byte, std::uint8_t& errors) = 0;
  // THRE and TEMT as the host's transmitter stands.
  virtual std::uint8_t TransmitterStatus() = 0;
  virtual void SetModemLines(bool dtr, bool rts) = 0;
  // Drops the input already waiting: what the host's own queue holds, and what
  // goes on arriving until the line has been quiet for kCleanQuietMicros
  // (kCleanMostMicros at the most, so a chatty device cannot hold the start).
  virtual void DiscardInput() {}
  virtual void ApplyLineSettings(const LineSettings& settings) = 0;
  // Rests until the system may find something new here: a byte (when want_byte)
  // or the transmitter gone idle; a key (see line_wait.h) and a signal end it
  // too. It ends at `deadline` (monotonic microseconds, kNoDeadline for none) at
  // the latest, sooner when the line has nothing it can watch. Returns true only
  // when it ended because the deadline came. It keeps the system's busy wait on
  // the line status from burning a core.
  virtual bool Wait(bool want_byte, std::int64_t deadline) = 0;
};

}  // namespace pc
