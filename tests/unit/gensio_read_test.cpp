// What a server sends, through the link a connection uses, over a local
// socket the test serves: a line-state notification with data behind it in
// one segment, and a raw port's first bytes, which the telnet look reads.
#ifdef KAVENDO_NETWORK_LINES
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "pc/clock.h"
#include "pc/network_line/gensio_link.h"
#include "pc/network_line/network_line.h"
#include "pc/uart/uart.h"
#include "temp_files.h"

namespace pc {
namespace {

// A server on a local socket that, once the link connects, sends `sends` in
// one write and keeps the connection open; Send sends more, in one write.
class OneSegmentServer {
 public:
  explicit OneSegmentServer(const ktest::TempDir& dir) : path_(dir.Str() + "/server") {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener_, 1), 0);
  }
  ~OneSegmentServer() {
    if (peer_ >= 0) close(peer_);
    close(listener_);
  }
  OneSegmentServer(const OneSegmentServer&) = delete;
  OneSegmentServer& operator=(const OneSegmentServer&) = delete;

  // The link over this server; null with `reason` when it was refused.
  std::unique_ptr<NetworkLink> Connect(bool rfc2217, std::string sends, std::string& reason) {
    sends_ = std::move(sends);
    NetworkAddress address;
    address.rfc2217 = rfc2217;
    address.host = "server";
    address.port = "1";
    const std::string stack = std::string(rfc2217 ? "telnet(rfc2217)," : "") + "unix," + path_;
    return OpenGensioStack(stack, address, reason, Serve, this);
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  void HangUp() { ASSERT_EQ(shutdown(peer_, SHUT_WR), 0); }
  // Hang up in the same moment as the first bytes are sent.
  void HangUpWithTheFirstBytes() { hang_up_at_once_ = true; }

  // What the link wrote to the server so far.
  std::string Received() {
    std::string got;
    char buffer[256];
    ssize_t n = 0;
    while (peer_ >= 0 && (n = recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
      got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }

 private:
  static void Serve(void* data) {
    auto& server = *static_cast<OneSegmentServer*>(data);
    server.peer_ = accept4(server.listener_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server.peer_, 0);
    ASSERT_EQ(write(server.peer_, server.sends_.data(), server.sends_.size()),
              static_cast<ssize_t>(server.sends_.size()));
    if (server.hang_up_at_once_) server.HangUp();
  }

  std::string path_;
  std::string sends_;
  int listener_ = -1;
  int peer_ = -1;
  bool hang_up_at_once_ = false;
};

// What the UART would take from the link within `micros`: "E04" for errors
// on their own, the byte's hex otherwise, in order. A `slow` UART lets the
// link run its events for a while before it takes anything.
std::string Taken(NetworkLink& link, std::int64_t micros, bool slow = false) {
  std::string taken;
  const std::int64_t until = NowMicros() + micros;
  if (slow) {
    for (int round = 0; round < 5; ++round) {
      bool key = false;
      link.Wait(NowMicros() + 20'000, -1, key);
    }
  }
  while (NowMicros() < until) {
    while (!link.arrivals.empty()) {
      const NetworkArrival a = link.arrivals.front();
      link.arrivals.pop_front();
      char item[8];
      std::snprintf(item, sizeof item, a.has_byte ? "%02X " : "E%02X ",
                    a.has_byte ? a.byte : a.errors);
      taken += item;
    }
    bool key = false;
    link.Wait(std::min(until, NowMicros() + 20'000), -1, key);
  }
  return taken;
}

// The first `items` the system takes through a UART in front of the line,
// reading it as the system does: the line status, then the data register
// while it says data ready.
std::string ThroughTheUart(NetworkLine& line, int items) {
  Uart uart;
  uart.host = &line;
  UartReset(uart);
  UartWrite(uart, kRegLineControl, kLcrWordLength);  // 8 data bits
  std::string taken;
  for (int got = 0; got < items;) {
    const std::uint8_t status = UartRead(uart, kRegLineStatus);
    char item[8];
    if (status & kLsrErrorBits) {
      std::snprintf(item, sizeof item, "E%02X ", status & kLsrErrorBits);
      taken += item;
      ++got;
    }
    if (status & kLsrDataReady) {
      std::snprintf(item, sizeof item, "%02X ", UartRead(uart, kRegData));
      taken += item;
      ++got;
    }
  }
  return taken;
}

// IAC DO COM-PORT-OPTION: the server takes RFC 2217.
const std::string kTakesRfc2217 = "\xFF\xFD\x2C";
// IAC SB COM-PORT-OPTION NOTIFY-LINESTATE(106) parity error IAC SE.
const std::string kParityNotification = "\xFF\xFA\x2C\x6A\x04\xFF\xF0";

// Data on both sides of a line-state notification in one segment (the
// device's answer to DLE among them): the error and every byte reach the
// system, the bytes in order, whether it takes what came at once or only
// after the link read on. (libgensio reports the notification before the data
// of its segment.)
TEST(GensioReadTest, DataBehindALineStateNotificationInOneSegmentIsKept) {
  const std::string segment = "\x10" + kParityNotification + "\x12\x41\x42";
  for (const bool slow : {false, true}) {
    ktest::TempDir dir;
    OneSegmentServer server(dir);
    std::string reason;
    std::unique_ptr<NetworkLink> link = server.Connect(true, kTakesRfc2217, reason);
    ASSERT_NE(link, nullptr) << reason;
    EXPECT_EQ(Taken(*link, 100'000), "");
    server.Send(segment);
    EXPECT_EQ(Taken(*link, 300'000, slow), "E04 10 12 41 42 ") << (slow ? "slow" : "at once");
    link->Close();
  }
  ktest::TempDir dir;
  OneSegmentServer server(dir);
  std::string reason;
  std::unique_ptr<NetworkLink> link = server.Connect(true, kTakesRfc2217, reason);
  ASSERT_NE(link, nullptr) << reason;
  NetworkLine line("COM2", *ParseNetworkAddress("rfc2217://server:1"), std::move(link));
  server.Send(segment);
  EXPECT_EQ(ThroughTheUart(line, 5), "E04 10 12 41 42 ");
}

// A raw port whose first bytes are telnet negotiation is an RFC 2217 (telnet)
// port: refused before anything goes out. An IAC that opens no negotiation is
// data like any other.
TEST(GensioReadTest, ARawPortIsLookedAtForTelnetByItsFirstTwoBytes) {
  struct Row {
    const char* name;
    std::string first;
    bool telnet;
  };
  const Row rows[] = {
      {"IAC SB", "\xFF\xFA\x2C\x01", true}, {"IAC WILL", "\xFF\xFB\x01", true},
      {"IAC WONT", "\xFF\xFC\x01", true},   {"IAC DO", "\xFF\xFD\x01", true},
      {"IAC DONT", "\xFF\xFE\x01", true},   {"IAC then data", "\xFF\x41", false},
  };
  for (const Row& row : rows) {
    ktest::TempDir dir;
    OneSegmentServer server(dir);
    std::string reason;
    std::unique_ptr<NetworkLink> link = server.Connect(false, row.first, reason);
    if (row.telnet) {
      EXPECT_EQ(link, nullptr) << row.name;
      EXPECT_NE(reason.find("speaks telnet; use rfc2217://"), std::string::npos)
          << row.name << ": " << reason;
    } else {
      ASSERT_NE(link, nullptr) << row.name << ": " << reason;
      link->Write(0x10);  // DLE, as the upload's first byte
      EXPECT_EQ(Taken(*link, 100'000), "FF 41 ") << row.name;
      link->Close();
    }
    EXPECT_EQ(server.Received(), row.telnet ? "" : "\x10") << row.name;
  }
}

// A server that hangs up right behind its last bytes, while the UART still
// holds one and reading is off: the bytes reach the system, then the line is
// lost, over a raw port and over RFC 2217. One that hangs up with its first
// bytes, in the connection's first look, is not opened at all.
TEST(GensioReadTest, AHangUpWhileReadingIsOffIsTheLineLost) {
  for (const bool rfc2217 : {false, true}) {
    for (const bool at_once : {false, true}) {
      const std::string name = std::string(rfc2217 ? "rfc2217" : "raw") +
                               (at_once ? ", with the bytes" : ", after them");
      ktest::TempDir dir;
      OneSegmentServer server(dir);
      if (at_once) server.HangUpWithTheFirstBytes();
      std::string reason;
      std::unique_ptr<NetworkLink> link =
          server.Connect(rfc2217, (rfc2217 ? kTakesRfc2217 : "") + "hello", reason);
      if (at_once) {
        // Closed in the connection's first look: a line not opened, its words said.
        EXPECT_EQ(link, nullptr) << name;
        EXPECT_EQ(reason, "server:1 closed the connection, saying \"hello\"") << name;
        continue;
      }
      ASSERT_NE(link, nullptr) << name << ": " << reason;
      server.HangUp();
      EXPECT_EQ(Taken(*link, 300'000, true), "68 65 6C 6C 6F ") << name;
      EXPECT_TRUE(link->lost.has_value()) << name << ": the hang-up went unseen";
      link->Close();
    }
  }
}

}  // namespace
}  // namespace pc
#endif
