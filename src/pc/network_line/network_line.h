// A COM port's host line on a network serial server: RFC 2217 (telnet with
// com-port control) or a raw TCP port, reached through a NetworkLink.
//
//   ParseNetworkAddress("rfc2217://box:4001")  the address, or nullopt for a
//                                             setting that names a local device;
//                                             a malformed one says what is wrong
//   NetworkLine line("COM2", address, link)    link null: the connection failed,
//                                             `reason` says why, and OpenError()
//                                             is the operator's line
//
// The server paces the real line, so the transmitter is always idle here. Over
// RFC 2217 the line settings go out when line control is written with the
// divisor latch closed (only what changed), DTR and RTS when they change, and
// the server's line-state notifications bring the receive errors. A raw TCP
// port has no settings of its own: the server's configuration applies.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "pc/line/line_wait.h"
#include "pc/line/quiet_rests.h"
#include "pc/line/uart_host.h"

namespace pc {

struct NetworkAddress {
  bool rfc2217 = false;  // else a raw TCP port
  std::string host;      // a name, an IPv4 address or an IPv6 address without brackets
  std::string port;
  std::string text;     // as the operator wrote it, for messages
  std::string invalid;  // why it is not a usable address; empty if it is
};

std::optional<NetworkAddress> ParseNetworkAddress(const std::string& setting);

// What came from the server, in order: a byte, or receive errors on their own.
struct NetworkArrival {
  bool has_byte = false;
  std::uint8_t byte = 0;
  std::uint8_t errors = 0;  // line status bits 1 to 4
};

// The connection to the server. Settings calls are only made over RFC 2217.
class NetworkLink {
 public:
  virtual ~NetworkLink() = default;

  virtual void Write(std::uint8_t byte) = 0;
  virtual void SetBaud(std::uint32_t baud) = 0;
  virtual void SetDataSize(unsigned bits) = 0;
  virtual void SetParity(Parity parity) = 0;
  virtual void SetStopBits(unsigned bits) = 0;
  virtual void SetBreak(bool on) = 0;
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool on) = 0;
  // Runs the connection's events until `deadline` (a moment of NowMicros); ends
  // early once something arrived, the connection ended, `wake_fd` (unless -1)
  // became readable (then `key` is set) or a signal came.
  virtual PollEnd Wait(std::int64_t deadline, int wake_fd, bool& key) = 0;
  // Drops what came from the server and, over RFC 2217, asks it to purge what
  // it still holds for us; then drops what goes on coming until the line has
  // been quiet for `quiet` microseconds, `most` at the most.
  virtual void DiscardInput(std::int64_t quiet, std::int64_t most) {
    (void)quiet;
    (void)most;
    arrivals.clear();
  }
  // Closes the connection; safe twice.
  virtual void Close() = 0;

  std::deque<NetworkArrival> arrivals;
  std::optional<std::string> lost;  // why the connection ended, once it has
};

class NetworkLine final : public UartHost {
 public:
  NetworkLine(std::string name, NetworkAddress address, std::unique_ptr<NetworkLink> link,
              const std::string& reason = {});
  ~NetworkLine() override;
  NetworkLine(const NetworkLine&) = delete;
  NetworkLine& operator=(const NetworkLine&) = delete;

  void Release() override;
  std::string OpenError() const override { return open_error_; }
  bool Present() override;
  void Send(std::uint8_t byte) override;
  bool TryReceive(std::uint8_t& byte, std::uint8_t& errors) override;
  std::uint8_t TransmitterStatus() override { return kLsrTxIdle; }
  void SetModemLines(bool dtr, bool rts) override;
  void DiscardInput() override;
  void ApplyLineSettings(const LineSettings& settings) override;
  bool Wait(bool want_byte, std::int64_t deadline) override;

 private:
  // Once the link has gone: the operator's line at the end, the port absent.
  bool CheckLost();

  std::string name_;
  NetworkAddress address_;
  std::string open_error_;
  std::unique_ptr<NetworkLink> link_;
  std::optional<LineSettings> sent_;  // what the server was last told
  bool dtr_ = false;
  bool rts_ = false;
  // A quiet line needs no rest: the link's wait on the event set ends for
  // whatever comes, the liveness question's moment included.
  QuietRests rests_{kNoDeadline};
};

}  // namespace pc
