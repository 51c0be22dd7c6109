// The connection to one network serial server through libgensio, private to
// the network line's files: opened by gensio_connect.cpp, its events and data
// in gensio_link.cpp, the wrong-server check in gensio_server_check.cpp.
#pragma once

#include <gensio/gensio.h>
#include <gensio/sergensio.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "pc/network_line/flood_budget.h"
#include "pc/network_line/gensio_loop.h"
#include "pc/network_line/gensio_operator_wait.h"
#include "pc/network_line/liveness_check.h"
#include "pc/network_line/network_line.h"

namespace pc {

// The name lookup and the connection together.
constexpr std::int64_t kConnectMicros = 5'000'000;

// libgensio's words for an error, except where it has none of its own or they
// do not say what an operator needs.
std::string ReasonOf(int err);

class GensioLink final : public NetworkLink {
 public:
  GensioLink(Loop& loop, const NetworkAddress& address);
  ~GensioLink() override;
  GensioLink(const GensioLink&) = delete;
  GensioLink& operator=(const GensioLink&) = delete;

  // Opens `stack` until `deadline`; false with `reason` when it could not. A
  // refused or unreachable address sets `try_next`.
  bool Open(const std::string& stack, std::int64_t deadline, std::string& reason, bool& try_next,
            void (*while_opening)(void*) = nullptr, void* data = nullptr);

  void Write(std::uint8_t byte) override;
  void SetBaud(std::uint32_t baud) override;
  void SetDataSize(unsigned bits) override;
  void SetParity(Parity parity) override;
  void SetStopBits(unsigned bits) override;
  void SetBreak(bool on) override;
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  PollEnd Wait(std::int64_t deadline, int wake_fd, bool& key) override;
  void DiscardInput(std::int64_t quiet, std::int64_t most) override;
  void Close() override;

 private:
  static int Event(gensio* io, void* user, int event, int err, unsigned char* buf, gensiods* buflen,
                   const char* const* auxdata);
  int Read(int err, const unsigned char* buf, gensiods* buflen);
  void Flush();
  void Lose(const std::string& why) {
    if (!lost) lost = why;
  }
  // A wait the operator can break in on, with this connection's rounds.
  WaitEnd WaitBreakable(std::int64_t& deadline, const std::function<bool()>& done);
  // After each round of events: the liveness check, the flood budget, and
  // reading on or off as the UART can take a byte.
  void AfterRound();
  void SetReading(bool on);
  void BringHeldError();
  bool CheckServerKind(std::string& reason);
  // The reason for a server that closed at once, saying `words`.
  std::string ClosedSaying(const std::string& words) const;
  // Whether bytes are read beyond what the UART can take: a raw port's first
  // two for the telnet look, and a server's words in the first look.
  bool Looking() const {
    return (watching_for_telnet_ && arrivals.size() < 2) ||
           (first_look_ && arrivals.size() < kFirstLookBytes);
  }
  // The raw port's last look for telnet before the upload's bytes; false, with
  // the line lost, when the server spoke it.
  bool TelnetLookPassed();
  void AskIfQuiet();

  Loop& loop_;
  NetworkAddress address_;
  SocketCount socket_;
  gensio* io_ = nullptr;
  sergensio* sio_ = nullptr;
  bool open_done_ = false;
  int open_error_ = 0;
  bool closed_ = false;
  bool reading_ = false;
  std::deque<std::uint8_t> unsent_;  // what the socket could not take yet
  // A raw port's first bytes stay under watch for telnet until the first write.
  bool watching_for_telnet_ = false;
  // The connection's first look, when what a server says unasked is read.
  bool first_look_ = false;
  static constexpr std::size_t kFirstLookBytes = 512;
  std::int64_t connect_micros_ = 0;
  std::uint64_t data_in_ = 0;
  FloodBudget budget_;
  LivenessCheck liveness_;
};

}  // namespace pc
