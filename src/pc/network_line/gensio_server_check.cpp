// The wrong-server check: an rfc2217:// line to a server that did not take
// COM-PORT-OPTION (a raw port, a plain telnet server), and a tcp:// line to a
// server that opens with telnet negotiation, are refused before anything of
// the upload goes out; so is a server that closes in that first look, with
// what it said (a port in use says so).
#include <algorithm>
#include <string>

#include "pc/clock.h"
#include "pc/network_line/gensio_connection.h"
#include "pc/network_line/telnet_look.h"

namespace pc {

namespace {

// A raw port's first bytes are looked at for telnet negotiation at least this long.
constexpr std::int64_t kTelnetLookMicros = 100'000;

// "HOST:PORT" as the operator wrote it, for the wrong-server messages.
std::string HostPort(const NetworkAddress& address) {
  const bool ipv6 = address.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
}

}  // namespace

bool GensioLink::CheckServerKind(std::string& reason) {
  const std::int64_t now = NowMicros();
  std::int64_t deadline = now + kTelnetLookMicros;
  if (address_.rfc2217) {
    sio_ = gensio_to_sergensio(io_);
    // A client request is refused at once when the server did not take
    // COM-PORT-OPTION; otherwise it is the first question of the line.
    if (sio_ == nullptr || sergensio_baud(sio_, 0, nullptr, nullptr) == GE_NOTSUP) {
      // A telnet server without the option said so; a raw port says nothing,
      // and neither does a server that has stopped with its port still open.
      reason = HostPort(address_) +
               (socket_.raw_in > 0 ? " does not speak RFC 2217; use tcp:// for a raw port"
                                   : " answered nothing to RFC 2217's negotiation: a raw port "
                                     "(use tcp://) or a server that does not answer");
      return false;
    }
    liveness_.Asked(now, socket_.raw_in);
    sergensio_linestate(sio_, SERGENSIO_LINESTATE_OVERRUN_ERR | SERGENSIO_LINESTATE_PARITY_ERR |
                                  SERGENSIO_LINESTATE_FRAMING_ERR | SERGENSIO_LINESTATE_BREAK);
    // A slow link gets the time its connect took for the answer.
    deadline = std::max(deadline, now + connect_micros_);
  } else {
    watching_for_telnet_ = true;
  }
  // The first look reads what the server says unasked: a port in use says so
  // and closes, which is a line not opened rather than one lost mid-run.
  first_look_ = true;
  SetReading(true);
  // Decided once the connection ended, telnet came to a raw port, or a live
  // RFC 2217 server answered the question with nothing else to say.
  const auto decided = [&] {
    return lost.has_value() || (!address_.rfc2217 && LooksLikeTelnet(arrivals)) ||
           (address_.rfc2217 && liveness_.Answered() && arrivals.empty());
  };
  const WaitEnd end = WaitBreakable(deadline, decided);
  first_look_ = false;
  AfterRound();
  if (end == WaitEnd::kKey) {
    reason = "connecting given up at a key";
    return false;
  }
  const std::string words = ServerWords(socket_.first_bytes, address_.rfc2217);
  if (lost && words.empty()) {
    reason = *lost;
    return false;
  }
  if (!address_.rfc2217 && LooksLikeTelnet(arrivals)) {
    reason = HostPort(address_) + " speaks telnet; use rfc2217://";
    return false;
  }
  if (lost) {
    reason = ClosedSaying(words);
    return false;
  }
  return true;
}

std::string GensioLink::ClosedSaying(const std::string& words) const {
  return HostPort(address_) + " closed the connection, saying \"" + words + "\"";
}

bool GensioLink::TelnetLookPassed() {
  if (!watching_for_telnet_) return true;
  ServiceOnce(loop_, 0);
  AfterRound();
  if (LooksLikeTelnet(arrivals)) {
    Lose(HostPort(address_) + " speaks telnet; use rfc2217://");
    arrivals.clear();
    return false;
  }
  watching_for_telnet_ = false;
  return true;
}

}  // namespace pc
