#include "pc/network_line/network_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exit_messages.h"
#include "pc/uart/uart.h"
#ifdef KAVENDO_NETWORK_LINES
#include <gensio/gensio_err.h>

#include "pc/network_line/gensio_link.h"
#include "pc/network_line/gensio_loop.h"
#include "pc/uart/line_kind.h"
#include "ser2net_server.h"
#endif

namespace pc {
namespace {

constexpr std::uint8_t kRbr = 0, kLcr = 3, kMcr = 4, kLsr = 5;

struct AddressCase {
  const char* setting;
  bool network;
  bool rfc2217;
  const char* host;  // empty with `invalid` set
  const char* port;
  const char* invalid;
};

TEST(NetworkAddressTest, SplitsTheFormsAndLeavesEverythingElseLocal) {
  const AddressCase cases[] = {
      {"rfc2217://box:4001", true, true, "box", "4001", ""},
      {"RFC2217://10.0.0.5:23", true, true, "10.0.0.5", "23", ""},
      {"tcp://[::1]:65535", true, false, "::1", "65535", ""},
      {"tcp://[fe80::1%eth0]:7000", true, false, "fe80::1%eth0", "7000", ""},
      {"/dev/ttyUSB0", false, false, "", "", ""},
      {"box:4001", false, false, "", "", ""},
      {"telnet://box:23", false, false, "", "", ""},
      {"rfc2217:/box:4001", false, false, "", "", ""},
      {"tcp://box", true, false, "", "", "no port after the host"},
      {"tcp://:4001", true, false, "", "", "no host"},
      {"tcp://::1:4001", true, false, "", "", "not a host name"},
      {"tcp://box:0", true, false, "", "", "the port is not a number"},
      {"tcp://box:65536", true, false, "", "", "the port is not a number"},
      {"rfc2217://box:40x", true, true, "", "", "the port is not a number"},
      {"rfc2217://box:4001/", true, true, "", "", "the port is not a number"},
      {"rfc2217://[::1]", true, true, "", "", "no port after the address"},
      {"rfc2217://[::1:4001", true, true, "", "", "an IPv6 address goes in brackets"},
      {"rfc2217://[box]:4001", true, true, "", "", "not an IPv6 address"},
      {"tcp://box,extra:4001", true, false, "", "", "not a host name"},
      {"tcp://box(x):4001", true, false, "", "", "not a host name"},
      // Words that are libgensio's own syntax are host names like any other.
      {"tcp://ipv6:4001", true, false, "ipv6", "4001", ""},
      {"rfc2217://ipv4:4001", true, true, "ipv4", "4001", ""},
      {"tcp://ipv6n4:4001", true, false, "ipv6n4", "4001", ""},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::optional<NetworkAddress> a = ParseNetworkAddress(c.setting);
    ASSERT_EQ(a.has_value(), c.network);
    if (!a) continue;
    EXPECT_EQ(a->rfc2217, c.rfc2217);
    EXPECT_EQ(a->text, c.setting);
    if (*c.invalid != '\0') {
      EXPECT_EQ(a->invalid.rfind(c.invalid, 0), 0u) << a->invalid;
      continue;
    }
    EXPECT_EQ(a->invalid, "");
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
  }
}

// Stands in for the network: records what the server would be told, and hands
// over what a test queues as having come from it.
class FakeLink : public NetworkLink {
 public:
  explicit FakeLink(std::vector<std::string>& log) : log_(log) {}

  void Write(std::uint8_t byte) override { log_.push_back("byte " + std::to_string(byte)); }
  void SetBaud(std::uint32_t baud) override { log_.push_back("baud " + std::to_string(baud)); }
  void SetDataSize(unsigned bits) override { log_.push_back("data " + std::to_string(bits)); }
  void SetParity(Parity parity) override {
    static const char* const kNames[] = {"none", "odd", "even", "mark", "space"};
    log_.push_back(std::string("parity ") + kNames[static_cast<int>(parity)]);
  }
  void SetStopBits(unsigned bits) override { log_.push_back("stop " + std::to_string(bits)); }
  void SetBreak(bool on) override { log_.push_back(on ? "break on" : "break off"); }
  void SetDtr(bool on) override { log_.push_back(on ? "dtr on" : "dtr off"); }
  void SetRts(bool on) override { log_.push_back(on ? "rts on" : "rts off"); }
  PollEnd Wait(std::int64_t deadline, int, bool& key) override {
    wait_ends.push_back(deadline);
    key = false;
    if (lose_in_wait) lost = "Remote end closed connection";
    for (const NetworkArrival& a : arriving_in_wait) arrivals.push_back(a);
    arriving_in_wait.clear();
    return arrivals.empty() && !lost ? PollEnd::kDeadline : PollEnd::kReady;
  }
  void Close() override { log_.push_back("closed"); }

  std::vector<NetworkArrival> arriving_in_wait;
  bool lose_in_wait = false;
  std::vector<std::int64_t> wait_ends;  // the deadline each wait was given

 private:
  std::vector<std::string>& log_;
};

class NetworkLineTest : public ::testing::Test {
 protected:
  // A UART in front of a line to `setting`, connected through a fake.
  void Connect(const std::string& setting) {
    auto link = std::make_unique<FakeLink>(log_);
    link_ = link.get();
    line_.emplace("COM2", *ParseNetworkAddress(setting), std::move(link));
    uart_.host = &*line_;
    UartReset(uart_);
  }
  // What reached the server since the last look.
  std::vector<std::string> Told() { return std::exchange(log_, {}); }
  void TearDown() override { ktest::TakeExitMessages(); }

  // 9600 baud, 7 data bits, odd parity, 1 stop bit, as the system sets its line.
  void WriteLineSetup() {
    UartWrite(uart_, kLcr, 0x80);
    UartWrite(uart_, 0, 12);
    UartWrite(uart_, 1, 0);
    UartWrite(uart_, kLcr, 0x0A);
  }

  std::vector<std::string> log_;
  FakeLink* link_ = nullptr;
  std::optional<NetworkLine> line_;
  Uart uart_;
};

// A host longer than DNS allows is refused, and the message shows its start and
// its length rather than thousands of bytes.
TEST(NetworkAddressTest, AHostOverTheLongestNameIsRefusedShowingItsStartAndLength) {
  const std::string longest(253, 'a');
  const std::optional<NetworkAddress> fits = ParseNetworkAddress("tcp://" + longest + ":4001");
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->invalid, "");
  EXPECT_EQ(fits->host, longest);

  for (const std::size_t length : {254u, 10000u}) {
    const std::string host = std::string(length - 1, 'h') + "z";
    const std::optional<NetworkAddress> a = ParseNetworkAddress("rfc2217://" + host + ":4001");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->invalid,
              "the host name is " + std::to_string(length) + " characters long (at most 253)");
    EXPECT_EQ(a->text, "rfc2217://" + std::string(64, 'h') + "...");
  }
  // Whatever else is wrong with a setting that long, it is not shown whole.
  const std::optional<NetworkAddress> port =
      ParseNetworkAddress("tcp://box:" + std::string(9000, '9'));
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->text, "tcp://box:" + std::string(54, '9') + "...");
}

TEST_F(NetworkLineTest, Rfc2217SendsTheSettingsWhenLineControlClosesTheDivisorLatch) {
  Connect("rfc2217://box:4001");
  EXPECT_EQ(Told(), (std::vector<std::string>{"dtr off", "rts off"}));

  // Nothing while the latch is open, all four once it closes.
  UartWrite(uart_, kLcr, 0x80);
  UartWrite(uart_, 0, 12);
  UartWrite(uart_, 1, 0);
  EXPECT_EQ(Told(), std::vector<std::string>{});
  UartWrite(uart_, kLcr, 0x0A);
  EXPECT_EQ(Told(), (std::vector<std::string>{"baud 9600", "data 7", "parity odd", "stop 1"}));

  // Later writes send only what changed: a break, a new speed, the word.
  UartWrite(uart_, kLcr, 0x4A);
  EXPECT_EQ(Told(), std::vector<std::string>{"break on"});
  UartWrite(uart_, kLcr, 0x0A);
  EXPECT_EQ(Told(), std::vector<std::string>{"break off"});
  UartWrite(uart_, kLcr, 0x80);
  UartWrite(uart_, 0, 6);
  UartWrite(uart_, kLcr, 0x0A);
  EXPECT_EQ(Told(), std::vector<std::string>{"baud 19200"});
  UartWrite(uart_, kLcr, 0x1F);
  EXPECT_EQ(Told(), (std::vector<std::string>{"data 8", "parity even", "stop 2"}));

  // A divisor of 0 keeps the server's speed.
  UartWrite(uart_, kLcr, 0x80);
  UartWrite(uart_, 0, 0);
  UartWrite(uart_, kLcr, 0x1F);
  EXPECT_EQ(Told(), std::vector<std::string>{});
}

TEST_F(NetworkLineTest, Rfc2217DrivesDtrAndRtsAsModemControlChanges) {
  Connect("rfc2217://box:4001");
  Told();
  UartWrite(uart_, kMcr, 0x03);
  EXPECT_EQ(Told(), (std::vector<std::string>{"dtr on", "rts on"}));
  UartWrite(uart_, kMcr, 0x01);
  EXPECT_EQ(Told(), std::vector<std::string>{"rts off"});
  UartWrite(uart_, kMcr, 0x09);  // OUT2 only changes nothing on the line
  EXPECT_EQ(Told(), std::vector<std::string>{});
  // Loopback takes both lines down, as the chip does.
  UartWrite(uart_, kMcr, 0x13);
  EXPECT_EQ(Told(), std::vector<std::string>{"dtr off"});
}

TEST_F(NetworkLineTest, RawTcpCarriesOnlyTheBytes) {
  Connect("tcp://box:4001");
  WriteLineSetup();
  UartWrite(uart_, kMcr, 0x03);
  UartWrite(uart_, kLcr, 0x4A);
  UartWrite(uart_, kLcr, 0x0A);
  UartWrite(uart_, kRbr, 0x41);
  EXPECT_EQ(Told(), std::vector<std::string>{"byte 65"});
  EXPECT_EQ(UartRead(uart_, kLsr) & kLsrTxIdle, kLsrTxIdle);
}

TEST_F(NetworkLineTest, LineStateErrorsReachTheLineStatusInOrder) {
  Connect("rfc2217://box:4001");
  WriteLineSetup();
  link_->arriving_in_wait = {
      {true, 0xC1, 0}, {false, 0, kLsrParityError | kLsrFramingError}, {true, 0x42, 0}};
  // A byte, masked to the word; then the errors on their own; then the next.
  EXPECT_EQ(UartRead(uart_, kLsr), kLsrDataReady | kLsrTxIdle);
  EXPECT_EQ(UartRead(uart_, kRbr), 0x41);
  EXPECT_EQ(UartRead(uart_, kLsr), kLsrParityError | kLsrFramingError | kLsrTxIdle);
  EXPECT_EQ(UartRead(uart_, kLsr), kLsrDataReady | kLsrTxIdle);
  EXPECT_EQ(UartRead(uart_, kRbr), 0x42);
}

// The network line rests by the local line's rule (quiet_rests_test.cpp has
// the rule): waits ended by the caller's own short deadlines are no quiet
// spell, so a status poll after them still gets a short rest.
TEST_F(NetworkLineTest, RestsByTheQuietRestRule) {
  Connect("tcp://box:4001");
  for (int i = 0; i < 3 * kQuietRestsBeforeLongRest / 2; ++i)
    EXPECT_TRUE(line_->Wait(false, NowMicros() + 200)) << "the caller's deadline came";
  const std::int64_t asked = NowMicros();
  EXPECT_FALSE(line_->Wait(false, kNoDeadline));
  EXPECT_LE(link_->wait_ends.back() - asked, kShortRestMicros + 1000) << "not a short rest";
  // Once quiet, the wait lasts until something happens, as on a local line.
  for (int i = 0; i < kQuietRestsBeforeLongRest; ++i) line_->Wait(false, kNoDeadline);
  EXPECT_EQ(link_->wait_ends.back(), kNoDeadline) << "a rest once quiet";
}

TEST_F(NetworkLineTest, ALostConnectionIsAnAbsentPortAndOneLineAtTheEnd) {
  Connect("rfc2217://box:4001");
  WriteLineSetup();
  Told();
  link_->lose_in_wait = true;
  link_->arriving_in_wait = {{true, 0x41, 0}};
  // The echo that came just before the end is still read; the next wait sees
  // the loss, and from then on the port reads as nothing there and takes no bytes.
  EXPECT_EQ(UartRead(uart_, kLsr), kLsrDataReady | kLsrTxIdle);
  EXPECT_EQ(UartRead(uart_, kRbr), 0x41);
  EXPECT_EQ(Told(), std::vector<std::string>{});
  EXPECT_EQ(UartRead(uart_, kLsr), kLsrTxIdle);
  EXPECT_EQ(Told(), std::vector<std::string>{"closed"});
  EXPECT_EQ(UartRead(uart_, kLsr), 0xFF);
  UartWrite(uart_, kRbr, 0x41);
  EXPECT_EQ(Told(), std::vector<std::string>{});
  EXPECT_FALSE(line_->Present());
  EXPECT_EQ(ktest::TakeExitMessages(),
            "kavendo: COM2 (rfc2217://box:4001): line lost - Remote end closed connection\n");
}

TEST(NetworkLineFailureTest, AConnectionThatFailedIsAnAbsentPortWithItsReason) {
  NetworkLine line("COM3", *ParseNetworkAddress("tcp://[::1]:4001"), nullptr, "Connection refused");
  Uart uart;
  uart.host = &line;
  EXPECT_FALSE(line.Present());
  EXPECT_EQ(UartRead(uart, kLsr), 0xFF);
  EXPECT_EQ(line.OpenError(), "kavendo: COM3 (tcp://[::1]:4001): Connection refused");
}

#ifdef KAVENDO_NETWORK_LINES
// Every port that finds no event loop says so, not only the first; once the
// loop can start, the next port starts it.
TEST(NetworkLineFailureTest, EachPortThatCannotStartTheNetworkSaysWhy) {
  // The loop is started once a process: after another test's connection there
  // is no start left to fail (ctest runs this one in a process of its own).
  if (LoopStarted()) GTEST_SKIP() << "an earlier test of this process started the loop";
  SetGensioLoopStart([](gensio_os_funcs**) { return GE_NOMEM; });
  const std::string url = "tcp://127.0.0.1:" + std::to_string(ktest::FreeTcpPort());
  for (const char* port : {"COM1", "COM2"}) {
    EXPECT_EQ(OpenHostLine(port, url)->OpenError(), "kavendo: " + std::string(port) + " (" + url +
                                                        "): cannot start the network event loop");
  }
  SetGensioLoopStart(nullptr);
  EXPECT_EQ(OpenHostLine("COM3", url)->OpenError(),
            "kavendo: COM3 (" + url + "): Connection refused");
}
#endif

}  // namespace
}  // namespace pc
