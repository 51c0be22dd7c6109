#include "pc/network_line/network_line.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "pc/clock.h"
#include "pc/line/line_messages.h"
#include "pc/text_escape.h"

namespace pc {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
           return std::tolower(static_cast<unsigned char>(t)) == p;
         });
}

bool ValidPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// Letters, digits, '-', '.' and '_' only: the name goes into a stack
// description, where a comma or a parenthesis would mean something else.
bool IsHostName(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

// An IPv6 address, with a zone ("%eth0") if it has one.
bool IsIpv6(std::string_view host) {
  const std::size_t percent = host.find('%');
  const std::string address(host.substr(0, percent));
  in6_addr parsed{};
  if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return false;
  return percent == std::string_view::npos ||
         (percent + 1 < host.size() && IsHostName(host.substr(percent + 1)));
}

// The longest host name DNS can carry.
constexpr std::size_t kLongestHost = 253;
// What a message shows of a host name too long to be one.
constexpr std::size_t kShownOfLongHost = 64;

// HOST:PORT, HOST a name or IPv4 address, or [IPv6]:PORT.
std::string SplitHostPort(std::string_view rest, NetworkAddress& address) {
  std::string_view host;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close == 1) return "an IPv6 address goes in brackets";
    host = rest.substr(1, close - 1);
    if (!IsIpv6(host)) return "not an IPv6 address in the brackets";
    if (close + 1 >= rest.size() || rest[close + 1] != ':') return "no port after the address";
    port = rest.substr(close + 2);
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return "no port after the host";
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.empty()) return "no host";
    if (host.size() > kLongestHost) {
      address.text = address.text.substr(0, address.text.size() - rest.size()) +
                     ClippedText(host, kShownOfLongHost);
      return "the host name is " + std::to_string(host.size()) + " characters long (at most " +
             std::to_string(kLongestHost) + ")";
    }
    if (host.find(':') != std::string_view::npos)
      return "not a host name (an IPv6 address goes in brackets)";
    if (!IsHostName(host)) return "not a host name";
  }
  if (!ValidPort(port)) return "the port is not a number from 1 to 65535";
  address.host = host;
  address.port = port;
  return {};
}

}  // namespace

std::optional<NetworkAddress> ParseNetworkAddress(const std::string& setting) {
  NetworkAddress address;
  std::string_view rest = setting;
  if (StartsWithNoCase(rest, "rfc2217://")) {
    address.rfc2217 = true;
    rest.remove_prefix(10);
  } else if (StartsWithNoCase(rest, "tcp://")) {
    rest.remove_prefix(6);
  } else {
    return std::nullopt;
  }
  address.text = setting;
  address.invalid = SplitHostPort(rest, address);
  // Whatever else is wrong, a message does not carry thousands of bytes.
  if (!address.invalid.empty() && address.text.size() > kLongestHost)
    address.text = ClippedText(address.text, kShownOfLongHost);
  return address;
}

NetworkLine::NetworkLine(std::string name, NetworkAddress address,
                         std::unique_ptr<NetworkLink> link, const std::string& reason)
    : name_(std::move(name)), address_(std::move(address)), link_(std::move(link)) {
  if (!link_) {
    open_error_ = LineReasonMessage(name_, address_.text, reason, false);
    return;
  }
  // The server raised DTR and RTS when it opened its port; the UART's modem
  // control starts at 0.
  if (address_.rfc2217) {
    link_->SetDtr(false);
    link_->SetRts(false);
  }
}

NetworkLine::~NetworkLine() {
  Release();
}

void NetworkLine::Release() {
  if (!link_) return;
  link_->Close();
  link_.reset();
}

bool NetworkLine::CheckLost() {
  if (!link_) return true;
  // What came before the end is still the system's to read.
  if (!link_->lost || !link_->arrivals.empty()) return false;
  ReportLineLost(name_, address_.text, *link_->lost);
  Release();
  return true;
}

bool NetworkLine::Present() {
  // The loss itself is seen where bytes are taken, so that an echo that came
  // just before the end, already in the receive buffer, is still read.
  return link_ != nullptr;
}

void NetworkLine::Send(std::uint8_t byte) {
  if (CheckLost()) return;
  link_->Write(byte);
  rests_.Sent();
  CheckLost();
}

bool NetworkLine::TryReceive(std::uint8_t& byte, std::uint8_t& errors) {
  errors = 0;
  if (!link_ || link_->arrivals.empty()) {
    CheckLost();
    return false;
  }
  const NetworkArrival next = link_->arrivals.front();
  link_->arrivals.pop_front();
  byte = next.byte;
  errors = next.errors;
  if (next.has_byte) rests_.Received();
  return next.has_byte;
}

void NetworkLine::SetModemLines(bool dtr, bool rts) {
  if (CheckLost() || !address_.rfc2217) return;
  if (dtr != dtr_) link_->SetDtr(dtr);
  if (rts != rts_) link_->SetRts(rts);
  dtr_ = dtr;
  rts_ = rts;
}

void NetworkLine::DiscardInput() {
  if (CheckLost()) return;
  link_->DiscardInput(kCleanQuietMicros, kCleanMostMicros);
  CheckLost();
}

void NetworkLine::ApplyLineSettings(const LineSettings& settings) {
  if (CheckLost() || !address_.rfc2217) return;
  const bool first = !sent_;
  LineSettings was = first ? LineSettings{} : *sent_;
  if (settings.baud != 0 && (first || settings.baud != was.baud)) link_->SetBaud(settings.baud);
  if (first || settings.data_bits != was.data_bits) link_->SetDataSize(settings.data_bits);
  if (first || settings.parity != was.parity) link_->SetParity(settings.parity);
  if (first || settings.stop_bits != was.stop_bits) link_->SetStopBits(settings.stop_bits);
  if (settings.send_break != was.send_break) link_->SetBreak(settings.send_break);
  sent_ = settings;
  // A divisor of 0 keeps the server's speed; what it was stays what we sent.
  if (settings.baud == 0) sent_->baud = was.baud;
}

bool NetworkLine::Wait(bool want_byte, std::int64_t deadline) {
  if (want_byte && link_ && !link_->arrivals.empty()) return false;
  // The quiet-rest rule, as on a local line.
  const bool watch_line = want_byte && link_;
  const std::int64_t rest_end = QuietRests::RestEnd(rests_.Rest(watch_line));
  // A wait with no deadline never ends at it, whatever a link says.
  const bool until_deadline = deadline != kNoDeadline && deadline <= rest_end;
  const std::int64_t end = until_deadline ? deadline : rest_end;
  PollEnd result;
  if (link_) {
    const int keyboard = LineWaitKeyboardFd();
    bool key = false;
    result = link_->Wait(end, keyboard, key);
    if (keyboard >= 0 && result != PollEnd::kInterrupted) LineWaitKeyboardSeen(key);
  } else {
    short revents = 0;
    result = PollLine(-1, end, revents);
  }
  rests_.Ended(QuietRests::EndOf(result == PollEnd::kDeadline, until_deadline));
  CheckLost();
  return result == PollEnd::kDeadline && until_deadline;
}

}  // namespace pc
