#include "pc/uart/uart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "pc/clock.h"
#include "pc/uart/line_wait.h"

namespace pc {
namespace {

constexpr std::uint8_t kRbr = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6,
                       kScr = 7;

class FakeHost : public UartHost {
 public:
  struct Incoming {
    bool has_byte;
    std::uint8_t byte;
    std::uint8_t errors;
  };

  bool present = true;
  std::deque<Incoming> incoming;
  std::vector<std::uint8_t> sent;
  std::uint8_t transmitter = kLsrTxIdle;
  bool dtr = false;
  bool rts = false;
  std::vector<LineSettings> applied;
  int waits = 0;
  std::vector<std::int64_t> deadlines;
  int deadlines_to_reach = 0;  // this many waits end at their deadline
  std::deque<Incoming> arriving_during_wait;

  void Queue(std::uint8_t byte, std::uint8_t errors = 0) {
    incoming.push_back({true, byte, errors});
  }

  bool Present() override { return present; }
  void Send(std::uint8_t byte) override { sent.push_back(byte); }
  bool TryReceive(std::uint8_t& byte, std::uint8_t& errors) override {
    errors = 0;
    if (incoming.empty()) return false;
    const Incoming next = incoming.front();
    incoming.pop_front();
    byte = next.byte;
    errors = next.errors;
    return next.has_byte;
  }
  std::uint8_t TransmitterStatus() override { return transmitter; }
  void SetModemLines(bool dtr_on, bool rts_on) override {
    dtr = dtr_on;
    rts = rts_on;
  }
  void ApplyLineSettings(const LineSettings& settings) override { applied.push_back(settings); }
  bool Wait(bool, std::int64_t deadline) override {
    ++waits;
    deadlines.push_back(deadline);
    if (deadlines_to_reach > 0) {
      --deadlines_to_reach;
      return true;
    }
    while (!arriving_during_wait.empty()) {
      incoming.push_back(arriving_during_wait.front());
      arriving_during_wait.pop_front();
    }
    return false;
  }
};

class UartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uart.host = &host;
    UartReset(uart);
  }
  std::uint8_t Read(std::uint8_t offset) { return UartRead(uart, offset); }
  void Write(std::uint8_t offset, std::uint8_t value) { UartWrite(uart, offset, value); }

  FakeHost host;
  Uart uart;
};

TEST_F(UartTest, PowerOnValues) {
  struct Case {
    std::uint8_t offset;
    std::uint8_t value;
  };
  for (const Case c : {Case{kIer, 0x00}, Case{kIir, 0x01}, Case{kLcr, 0x00}, Case{kMcr, 0x00},
                       Case{kLsr, 0x60}, Case{kMsr, 0x00}, Case{kScr, 0x00}}) {
    EXPECT_EQ(Read(c.offset), c.value) << "offset " << int(c.offset);
  }
}

TEST_F(UartTest, DivisorLatchSharesTheDataAndInterruptEnableAddresses) {
  Write(kIer, 0x05);
  Write(kLcr, 0x80);
  Write(0, 0x0C);
  Write(1, 0x00);
  EXPECT_EQ(Read(0), 0x0C);
  EXPECT_EQ(Read(1), 0x00);
  EXPECT_TRUE(host.sent.empty()) << "a divisor write must not reach the line";
  EXPECT_TRUE(host.applied.empty()) << "settings wait until the latch is closed";

  Write(kLcr, 0x0A);
  EXPECT_EQ(Read(kIer), 0x05);
  ASSERT_EQ(host.applied.size(), 1u);
  EXPECT_EQ(host.applied[0], (LineSettings{9600, 7, Parity::kOdd, 1, false}));

  Write(0, 'A');
  EXPECT_EQ(host.sent, std::vector<std::uint8_t>{'A'});
}

TEST_F(UartTest, LineControlAndDivisorGiveTheLineSettings) {
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    LineSettings settings;
  };
  const Case cases[] = {
      {12, 0x0A, {9600, 7, Parity::kOdd, 1, false}},
      {1, 0x03, {115200, 8, Parity::kNone, 1, false}},
      {384, 0x1B, {300, 8, Parity::kEven, 1, false}},
      {12, 0x2B, {9600, 8, Parity::kMark, 1, false}},
      {12, 0x3B, {9600, 8, Parity::kSpace, 1, false}},
      {12, 0x07, {9600, 8, Parity::kNone, 2, false}},
      {12, 0x00, {9600, 5, Parity::kNone, 1, false}},
      {12, 0x41, {9600, 6, Parity::kNone, 1, true}},
      {0, 0x03, {0, 8, Parity::kNone, 1, false}},  // divisor 0 keeps the speed
  };
  for (const Case& c : cases) {
    Write(kLcr, 0x80);
    Write(0, static_cast<std::uint8_t>(c.divisor & 0xFF));
    Write(1, static_cast<std::uint8_t>(c.divisor >> 8));
    Write(kLcr, c.lcr);
    ASSERT_FALSE(host.applied.empty());
    EXPECT_EQ(host.applied.back(), c.settings) << "lcr " << int(c.lcr) << " divisor " << c.divisor;
    EXPECT_EQ(Read(kLcr), c.lcr);
  }
}

TEST_F(UartTest, BytesAreMaskedToTheWordLengthBothWays) {
  struct Case {
    std::uint8_t lcr;
    std::uint8_t masked;
  };
  for (const Case c : {Case{0x03, 0xC5}, Case{0x02, 0x45}, Case{0x01, 0x05}, Case{0x00, 0x05}}) {
    Write(kLcr, c.lcr);
    host.sent.clear();
    Write(0, 0xC5);
    EXPECT_EQ(host.sent, std::vector<std::uint8_t>{c.masked}) << "lcr " << int(c.lcr);
    host.Queue(0xC5);
    EXPECT_EQ(Read(kRbr), c.masked) << "lcr " << int(c.lcr);
  }
}

// The system's wait compares the whole status byte with 61h, so each bit counts.
TEST_F(UartTest, LineStatusComposition) {
  struct Case {
    const char* what;
    bool byte;
    std::uint8_t errors;
    std::uint8_t transmitter;
    std::uint8_t status;
  };
  const Case cases[] = {
      {"idle", false, 0, kLsrTxIdle, 0x60},
      {"byte, transmitter busy", true, 0, 0x00, 0x01},
      {"byte, last frame still going out", true, 0, kLsrThrEmpty, 0x21},
      {"byte, transmitter idle", true, 0, kLsrTxIdle, 0x61},
      {"parity error", true, kLsrParityError, kLsrTxIdle, 0x65},
      {"framing error", true, kLsrFramingError, kLsrTxIdle, 0x69},
      {"break", true, kLsrBreak, kLsrTxIdle, 0x71},
      {"overrun without a byte", false, kLsrOverrun, kLsrTxIdle, 0x62},
      {"every error; no FIFO, so never bit 7", true, 0xFF, kLsrTxIdle, 0x7F},
  };
  for (const Case& c : cases) {
    FakeHost fresh;
    fresh.transmitter = c.transmitter;
    fresh.incoming.push_back({c.byte, 0x41, c.errors});
    Uart u;
    u.host = &fresh;
    UartReset(u);
    EXPECT_EQ(UartRead(u, kLsr), c.status) << c.what;
  }
}

TEST_F(UartTest, ReadingTheStatusClearsErrorsAndReadingTheBufferClearsDataReady) {
  Write(kLcr, 0x0A);
  host.Queue('x', kLsrParityError | kLsrOverrun);
  EXPECT_EQ(Read(kLsr), 0x67);
  EXPECT_EQ(Read(kLsr), 0x61);
  EXPECT_EQ(Read(kRbr), 'x');
  EXPECT_EQ(Read(kLsr), 0x60);
  EXPECT_EQ(Read(kRbr), 'x') << "the buffer keeps its last byte";
}

TEST_F(UartTest, BytesQueuedOnTheHostWaitForAnEmptyBuffer) {
  Write(kLcr, 0x0A);
  host.Queue('a');
  host.Queue('b');
  EXPECT_EQ(Read(kLsr), 0x61);
  EXPECT_EQ(Read(kLsr), 0x61) << "a second host byte is no overrun";
  EXPECT_EQ(Read(kRbr), 'a');
  EXPECT_EQ(Read(kLsr), 0x61);
  EXPECT_EQ(Read(kRbr), 'b');
  EXPECT_EQ(Read(kLsr), 0x60);
}

TEST_F(UartTest, IdleStatusReadRestsOnTheHostAndSeesWhatArrivedMeanwhile) {
  EXPECT_EQ(Read(kLsr), 0x60);
  EXPECT_EQ(host.waits, 1);

  host.arriving_during_wait.push_back({true, 'e', 0});
  EXPECT_EQ(Read(kLsr), 0x61) << "a byte arriving during the rest counts for this read";
  EXPECT_EQ(host.waits, 2);

  EXPECT_EQ(Read(kLsr), 0x61);
  EXPECT_EQ(host.waits, 2) << "a ready status returns at once";
}

// The console's timed work (showing the screen) is done inside a status wait:
// when the wait reaches its moment, or at once when the moment has passed while
// the line kept the system busy; then the wait goes on without a deadline.
TEST_F(UartTest, AStatusWaitDoesTheConsolesWorkWhenItFallsDue) {
  static std::int64_t due_at;
  static int runs;
  LineWaitHooks hooks;
  hooks.due = [] { return due_at; };
  hooks.run_due = [] {
    ++runs;
    due_at = kNoDeadline;
    return true;
  };
  SetLineWaitHooks(hooks);
  struct Case {
    std::int64_t due;
    int deadlines_to_reach;
    std::vector<std::int64_t> deadlines;
  };
  const std::int64_t later = NowMicros() + 60000000;
  for (const Case& c : {Case{later, 1, {later, kNoDeadline}}, Case{1, 0, {kNoDeadline}}}) {
    due_at = c.due;
    runs = 0;
    host.deadlines.clear();
    host.deadlines_to_reach = c.deadlines_to_reach;
    host.arriving_during_wait.push_back({true, 'e', 0});
    EXPECT_EQ(Read(kLsr), 0x61);
    Read(kRbr);
    EXPECT_EQ(runs, 1) << "due at " << c.due;
    EXPECT_EQ(host.deadlines, c.deadlines) << "due at " << c.due;
  }
  SetLineWaitHooks({});
}

TEST_F(UartTest, ModemControlKeepsFiveBitsAndDrivesDtrAndRts) {
  Write(kMcr, 0xFF & ~0x10);
  EXPECT_EQ(Read(kMcr), 0x0F);
  EXPECT_TRUE(host.dtr);
  EXPECT_TRUE(host.rts);
  Write(kMcr, 0x02);
  EXPECT_FALSE(host.dtr);
  EXPECT_TRUE(host.rts);
  Write(kMcr, 0x00);
  EXPECT_FALSE(host.rts);
  EXPECT_EQ(Read(kMsr), 0x00) << "nothing drives the modem inputs outside loopback";
}

TEST_F(UartTest, LoopbackStaysInsideTheChip) {
  Write(kLcr, 0x02);
  Write(kMcr, 0x13);
  EXPECT_FALSE(host.dtr);
  EXPECT_FALSE(host.rts);
  EXPECT_EQ(Read(kMcr), 0x13);

  host.Queue('h');
  Write(0, 0xC1);
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(Read(kLsr), 0x61);
  EXPECT_EQ(Read(kRbr), 0x41);
  EXPECT_EQ(host.incoming.size(), 1u) << "the host's byte is not taken in loopback";

  Write(0, 'a');
  Write(0, 'b');
  EXPECT_EQ(Read(kLsr), 0x63) << "a second byte into a full buffer overruns";
  EXPECT_EQ(Read(kRbr), 'b');

  Write(kMcr, 0x02);
  EXPECT_TRUE(host.rts) << "leaving loopback gives the lines back";
  EXPECT_EQ(Read(kLsr), 0x61);
  EXPECT_EQ(Read(kRbr), 'h');
}

TEST_F(UartTest, LoopbackMirrorsModemControlIntoModemStatus) {
  struct Case {
    std::uint8_t mcr;
    std::uint8_t msr;
  };
  // CTS = RTS, DSR = DTR, RI = OUT1, DCD = OUT2; the low nibble holds the changes.
  const Case cases[] = {
      {0x12, 0x11}, {0x11, 0x23}, {0x14, 0x42}, {0x18, 0x8C}, {0x1F, 0xF3}, {0x10, 0x0F},
  };
  for (const Case& c : cases) {
    Write(kMcr, c.mcr);
    EXPECT_EQ(Read(kMsr), c.msr) << "mcr " << int(c.mcr);
    EXPECT_EQ(Read(kMsr), c.msr & 0xF0) << "reading clears the changes, mcr " << int(c.mcr);
  }
}

TEST_F(UartTest, AbsentUartReadsFFhEverywhereAndTakesNoWrites) {
  host.present = false;
  host.Queue('x');
  for (std::uint8_t offset = 0; offset < 8; ++offset) Write(offset, 0x0A);
  for (std::uint8_t offset = 0; offset < 8; ++offset) {
    EXPECT_EQ(Read(offset), 0xFF) << "offset " << int(offset);
  }
  EXPECT_TRUE(host.sent.empty());
  EXPECT_TRUE(host.applied.empty());
  EXPECT_GE(host.waits, 1) << "polling an absent port must still rest";

  Uart unwired;
  EXPECT_EQ(UartRead(unwired, kLsr), 0xFF);
}

TEST_F(UartTest, ScratchHoldsAByteAndFifoControlIsIgnored) {
  Write(kScr, 0xA5);
  Write(kIir, 0xC7);
  EXPECT_EQ(Read(kScr), 0xA5);
  EXPECT_EQ(Read(kIir), 0x01);
}

TEST_F(UartTest, InterruptIdentificationByPriority) {
  Write(kIer, 0x02);
  EXPECT_EQ(Read(kIir), 0x02);
  EXPECT_EQ(Read(kIir), 0x01) << "reading the id clears a THRE interrupt";
  Write(kIer, 0x07);
  host.Queue('r', kLsrFramingError);
  Write(kLcr, 0x03);
  Read(kRbr);  // takes the byte; its error waits for the status read
  host.Queue('s');
  EXPECT_EQ(Read(kIir), 0x06);
  Read(kLsr);
  EXPECT_EQ(Read(kIir), 0x04);
}

}  // namespace
}  // namespace pc
