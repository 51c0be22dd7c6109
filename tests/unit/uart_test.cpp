/*
 * Drives the emulated UART through its register reads and writes against a scripted host, and
 * checks both the values read and what reached the host. The register tests are rows of steps that
 * run in order on one UART, so later steps depend on the state earlier ones left. Separate tables
 * cover the line settings and the bits of the line status. The last two tests check how a status
 * read that has to wait also carries out the console's timed work, by way of the registered wait
 * hooks and the deadlines handed to the host.
 */
#include "pc/uart/uart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "case_name.h"
#include "headless_console.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/line/line_wait.h"

namespace pc {
namespace {

// Register offsets from the port's base. While bit 7 of the line control register is set, offsets
// 0 and 1 reach the divisor latch instead, which is why the tests write plain 0 and 1 there.
constexpr std::uint8_t kRbr = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6,
                       kScr = 7;

// The host's side of the line, held in memory. Tests fill the queues beforehand and afterwards
// read what the UART sent, applied or waited for; no call here blocks or lets time pass.
class FakeHost : public UartHost {
 public:
  struct Incoming {
    // False stands for an error that is reported with no byte to go with it.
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
  // The deadline of each wait in call order, so a test can tell a wait for timed work from one
  // without a deadline.
  std::vector<std::int64_t> deadlines;
  int deadlines_to_reach = 0;  // this many waits end at their deadline
  // Stays out of TryReceive's reach until a wait that does not end at its deadline moves it to
  // incoming.
  std::deque<Incoming> arriving_during_wait;

  void Queue(std::uint8_t byte, std::uint8_t errors = 0) {
    incoming.push_back({true, byte, errors});
  }

  bool Present() override { return present; }
  void Send(std::uint8_t byte) override { sent.push_back(byte); }
  // False can mean an empty queue or an entry that carries just errors, so the caller has to look
  // at errors even when no byte came. The entry is removed in both cases.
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
  // Keeps the last pair given. In the loopback row both are expected low although the value
  // written, 13h, has the DTR and RTS bits set.
  void SetModemLines(bool dtr_on, bool rts_on) override {
    dtr = dtr_on;
    rts = rts_on;
  }
  void ApplyLineSettings(const LineSettings& settings) override { applied.push_back(settings); }
  // Returns true when the wait ended at its deadline and false when it ended otherwise. With
  // deadlines_to_reach at 1 and one byte in arriving_during_wait, the first call returns true and
  // leaves the byte, and the second delivers it and returns false.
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
  // The host is attached before the reset, and each test or row starts with a new host and a
  // freshly reset UART.
  void SetUp() override {
    uart.host = &host;
    UartReset(uart);
  }
  std::uint8_t Read(std::uint8_t offset) { return UartRead(uart, offset); }
  void Write(std::uint8_t offset, std::uint8_t value) { UartWrite(uart, offset, value); }

  FakeHost host;
  Uart uart;
};

// A row of register accesses and what the host's side of the line does and
// sees, read in order: W writes a register, R reads one (and checks it when a
// value is given), Arrive puts a byte on the host's side of the line, Sent and
// Applied check what went out since the last such check.
struct Step {
  enum class Kind : std::uint8_t {
    kWrite,
    kRead,
    kArrive,
    kArriveDuringWait,
    kSent,
    kApplied,
    kLines,
    kWaits,
    kHostKeeps,
    kAbsent
  };
  Kind kind;
  std::uint8_t offset = 0;
  // Other kinds use this field too: the byte to write, the expected DTR and RTS bits, or an
  // expected count.
  int value = -1;  // kRead: -1 leaves the value unchecked
  FakeHost::Incoming incoming{};
  std::vector<std::uint8_t> bytes{};
  std::vector<LineSettings> settings{};
  const char* why = "";
};

Step W(std::uint8_t offset, std::uint8_t value) {
  return {Step::Kind::kWrite, offset, value};
}
Step R(std::uint8_t offset, int expected = -1, const char* why = "") {
  return {Step::Kind::kRead, offset, expected, {}, {}, {}, why};
}
Step Arrive(std::uint8_t byte, std::uint8_t errors = 0) {
  return {Step::Kind::kArrive, 0, -1, {true, byte, errors}};
}
// Arrives while the UART rests on the host, waiting for the line.
Step ArriveDuringWait(std::uint8_t byte) {
  return {Step::Kind::kArriveDuringWait, 0, -1, {true, byte, 0}};
}
Step Sent(std::vector<std::uint8_t> bytes, const char* why = "") {
  return {Step::Kind::kSent, 0, -1, {}, std::move(bytes), {}, why};
}
Step Applied(std::vector<LineSettings> settings, const char* why = "") {
  return {Step::Kind::kApplied, 0, -1, {}, {}, std::move(settings), why};
}
// DTR and RTS as the host's line has them now.
Step Lines(bool dtr, bool rts, const char* why = "") {
  // Packs the two lines into value, DTR in bit 0 and RTS in bit 1; Run takes them apart again.
  return {Step::Kind::kLines, 0, (dtr ? 1 : 0) | (rts ? 2 : 0), {}, {}, {}, why};
}
// The UART rested on the host this many times so far.
Step Waits(int waits, const char* why = "") {
  // The count runs from the start of the row, since Run does not clear it as it clears the bytes
  // sent and the settings applied.
  return {Step::Kind::kWaits, 0, waits, {}, {}, {}, why};
}
// Bytes still waiting on the host's side, not taken in.
Step HostKeeps(int bytes, const char* why = "") {
  return {Step::Kind::kHostKeeps, 0, bytes, {}, {}, {}, why};
}
Step HostAbsent() {
  return {Step::Kind::kAbsent};
}

struct Row {
  const char* name;
  std::vector<Step> steps;
};

// GoogleTest finds this by argument lookup and prints the row's name instead of a dump of its
// bytes.
void PrintTo(const Row& c, std::ostream* os) {
  *os << c.name;
}

// Joins the fixture with a row as its parameter; Run carries out one step, and the test body feeds
// it the steps in order.
class Registers : public UartTest, public ::testing::WithParamInterface<Row> {
 protected:
  void Run(std::size_t at, const Step& step) {
    // Steps are numbered from 1 in messages, with the step's reason added when it has one.
    const std::string where =
        "step " + std::to_string(at + 1) + (*step.why != '\0' ? std::string(": ") + step.why : "");
    switch (step.kind) {
      case Step::Kind::kWrite:
        Write(step.offset, static_cast<std::uint8_t>(step.value));
        break;
      case Step::Kind::kRead: {
        // The read is done even when its value goes unchecked, because reading changes the chip: a
        // bare R(kLsr) in the interrupt row clears the error so that the next identification is
        // 04h.
        const std::uint8_t got = Read(step.offset);
        if (step.value >= 0) {
          EXPECT_EQ(int{got}, step.value) << where << " (offset " << int(step.offset) << ")";
        }
        break;
      }
      case Step::Kind::kArrive:
        host.incoming.push_back(step.incoming);
        break;
      case Step::Kind::kArriveDuringWait:
        host.arriving_during_wait.push_back(step.incoming);
        break;
      case Step::Kind::kSent:
        EXPECT_EQ(host.sent, step.bytes) << where;
        // Cleared so that the next Sent step sees just the bytes that follow; Sent({}) then proves
        // that nothing went out in between.
        host.sent.clear();
        break;
      case Step::Kind::kApplied:
        EXPECT_EQ(host.applied, step.settings) << where;
        host.applied.clear();
        break;
      case Step::Kind::kLines:
        EXPECT_EQ(host.dtr, (step.value & 1) != 0) << where << ": DTR";
        EXPECT_EQ(host.rts, (step.value & 2) != 0) << where << ": RTS";
        break;
      case Step::Kind::kWaits:
        EXPECT_EQ(host.waits, step.value) << where;
        break;
      case Step::Kind::kHostKeeps:
        EXPECT_EQ(host.incoming.size(), static_cast<std::size_t>(step.value)) << where;
        break;
      case Step::Kind::kAbsent:
        // Lasts for the rest of the row, as no step brings the port back.
        host.present = false;
        break;
    }
  }
};

// In the modem status row the low bits depend on the value before. Going from 14h to 18h, RI falls
// and DCD rises, which gives 80h for the DCD level plus 04h and 08h for the changes, so 8Ch. RI
// sets its change bit on the fall alone: from 11h to 14h it rises while DSR falls, and the result
// is 42h, not 46h.
TEST_P(Registers, ActAsAn8250) {
  const std::vector<Step>& steps = GetParam().steps;
  // One UART serves the whole row. In the error row, the first status read gives 67h, which is 60h
  // idle, 01h data ready, 04h parity and 02h overrun; the second gives 61h because the first
  // cleared the errors.
  for (std::size_t i = 0; i < steps.size(); ++i) Run(i, steps[i]);
}

// What divisor 12 and line control 0Ah mean together: 115200 / 12 is 9600, the low two bits 10b
// select 7 data bits, and bit 3 alone turns on odd parity.
const LineSettings k9600_7O1{9600, 7, Parity::kOdd, 1, false};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Uart, Registers, ::testing::Values(
    Row{"power on values",
        {R(kIer, 0x00), R(kIir, 0x01), R(kLcr, 0x00), R(kMcr, 0x00), R(kLsr, 0x60),
         R(kMsr, 0x00), R(kScr, 0x00)}},
    Row{"divisor latch shares the data and interrupt enable addresses",
        {W(kIer, 0x05), W(kLcr, 0x80), W(0, 0x0C), W(1, 0x00), R(0, 0x0C), R(1, 0x00),
         Sent({}, "a divisor write must not reach the line"),
         Applied({}, "settings wait until the latch is closed"),
         W(kLcr, 0x0A), R(kIer, 0x05), Applied({k9600_7O1}), W(0, 'A'), Sent({'A'})}},
    Row{"8 data bits keep the byte both ways",
        {W(kLcr, 0x03), W(0, 0xC5), Sent({0xC5}), Arrive(0xC5), R(kRbr, 0xC5)}},
    Row{"7 data bits mask the byte both ways",
        {W(kLcr, 0x02), W(0, 0xC5), Sent({0x45}), Arrive(0xC5), R(kRbr, 0x45)}},
    Row{"6 data bits mask the byte both ways",
        {W(kLcr, 0x01), W(0, 0xC5), Sent({0x05}), Arrive(0xC5), R(kRbr, 0x05)}},
    Row{"5 data bits mask the byte both ways",
        {W(kLcr, 0x00), W(0, 0xC5), Sent({0x05}), Arrive(0xC5), R(kRbr, 0x05)}},
    Row{"reading the status clears errors, reading the buffer data ready",
        {W(kLcr, 0x0A), Arrive('x', kLsrParityError | kLsrOverrun), R(kLsr, 0x67), R(kLsr, 0x61),
         R(kRbr, 'x'), R(kLsr, 0x60), R(kRbr, 'x', "the buffer keeps its last byte")}},
    Row{"bytes queued on the host wait for an empty buffer",
        {W(kLcr, 0x0A), Arrive('a'), Arrive('b'), R(kLsr, 0x61),
         R(kLsr, 0x61, "a second host byte is no overrun"), R(kRbr, 'a'), R(kLsr, 0x61),
         R(kRbr, 'b'), R(kLsr, 0x60)}},
    Row{"an idle status read rests on the host and sees what arrived meanwhile",
        {R(kLsr, 0x60), Waits(1), ArriveDuringWait('e'),
         R(kLsr, 0x61, "a byte arriving during the rest counts for this read"), Waits(2),
         R(kLsr, 0x61), Waits(2, "a ready status returns at once")}},
    Row{"modem control keeps five bits and drives DTR and RTS",
        {W(kMcr, 0xEF), R(kMcr, 0x0F), Lines(true, true), W(kMcr, 0x02), Lines(false, true),
         W(kMcr, 0x00), Lines(false, false),
         R(kMsr, 0x00, "nothing drives the modem inputs outside loopback")}},
    Row{"loopback stays inside the chip",
        {W(kLcr, 0x02), W(kMcr, 0x13), Lines(false, false), R(kMcr, 0x13),
         Arrive('h'), W(0, 0xC1), Sent({}), R(kLsr, 0x61), R(kRbr, 0x41),
         HostKeeps(1, "the host's byte is not taken in loopback"),
         W(0, 'a'), W(0, 'b'), R(kLsr, 0x63, "a second byte into a full buffer overruns"),
         R(kRbr, 'b'),
         W(kMcr, 0x02), Lines(false, true, "leaving loopback gives the lines back"),
         R(kLsr, 0x61), R(kRbr, 'h')}},
    // CTS = RTS, DSR = DTR, RI = OUT1, DCD = OUT2; the low nibble holds the
    // changes, which reading clears.
    Row{"loopback mirrors modem control into modem status",
        {W(kMcr, 0x12), R(kMsr, 0x11), R(kMsr, 0x10),
         W(kMcr, 0x11), R(kMsr, 0x23), R(kMsr, 0x20),
         W(kMcr, 0x14), R(kMsr, 0x42), R(kMsr, 0x40),
         W(kMcr, 0x18), R(kMsr, 0x8C), R(kMsr, 0x80),
         W(kMcr, 0x1F), R(kMsr, 0xF3), R(kMsr, 0xF0),
         W(kMcr, 0x10), R(kMsr, 0x0F), R(kMsr, 0x00)}},
    Row{"an absent UART reads FFh everywhere and takes no writes",
        {HostAbsent(), Arrive('x'),
         W(0, 0x0A), W(1, 0x0A), W(2, 0x0A), W(3, 0x0A), W(4, 0x0A), W(5, 0x0A), W(6, 0x0A),
         W(7, 0x0A),
         R(0, 0xFF), R(1, 0xFF), R(2, 0xFF), R(3, 0xFF), R(4, 0xFF), R(5, 0xFF), R(6, 0xFF),
         R(7, 0xFF),
         Sent({}), Applied({}), Waits(1, "polling an absent port must still rest")}},
    Row{"scratch holds a byte and FIFO control is ignored",
        {W(kScr, 0xA5), W(kIir, 0xC7), R(kScr, 0xA5), R(kIir, 0x01)}},
    Row{"interrupt identification by priority",
        {W(kIer, 0x02), R(kIir, 0x02), R(kIir, 0x01, "reading the id clears a THRE interrupt"),
         W(kIer, 0x07), Arrive('r', kLsrFramingError), W(kLcr, 0x03),
         R(kRbr, 'r', "its error waits for the status read"), Arrive('s'), R(kIir, 0x06),
         R(kLsr), R(kIir, 0x04)}}),
    // clang-format on
    [](const auto& row) { return ktest::CaseName(row.param.name); });

// The UART has no host attached and was not reset, so the read must give FFh without calling a
// host.
TEST(Uart, AnUnwiredUartReadsFFh) {
  Uart unwired;
  EXPECT_EQ(UartRead(unwired, kLsr), 0xFF);
}

TEST_F(UartTest, LineControlAndDivisorGiveTheLineSettings) {
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    LineSettings settings;
  };
  // The speed is 115200 / divisor, so 384 gives 300. In the line control byte, bits 0 and 1 give
  // the data bits less 5, bit 2 a second stop bit, bit 3 parity, bit 4 even, bit 5 fixed parity
  // and bit 6 break. 1Bh is therefore 8 data bits with even parity, and 41h is 6 data bits with
  // break on.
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
    // Opens the divisor latch. The later write of c.lcr has bit 7 clear, so it closes the latch,
    // and the new settings go to the host.
    Write(kLcr, 0x80);
    Write(0, static_cast<std::uint8_t>(c.divisor & 0xFF));
    // Divisor 384 is 0180h, so it needs both halves: 80h in the low byte and 01h here.
    Write(1, static_cast<std::uint8_t>(c.divisor >> 8));
    Write(kLcr, c.lcr);
    ASSERT_FALSE(host.applied.empty());
    EXPECT_EQ(host.applied.back(), c.settings) << "lcr " << int(c.lcr) << " divisor " << c.divisor;
    EXPECT_EQ(Read(kLcr), c.lcr);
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
  // Bit 0 comes from the byte, bits 1 to 4 from its errors, and bits 5 and 6 from the transmitter.
  // With errors FFh that makes 01h + 1Eh + 60h = 7Fh, so stray error bits do not reach bit 7.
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
    // A new host and UART for each case keep a byte or error held from the previous one out of the
    // status.
    FakeHost fresh;
    fresh.transmitter = c.transmitter;
    fresh.incoming.push_back({c.byte, 0x41, c.errors});
    Uart u;
    u.host = &fresh;
    UartReset(u);
    EXPECT_EQ(UartRead(u, kLsr), c.status) << c.what;
  }
}

// The console's timed work (showing the screen) is done inside a status wait:
// when the wait reaches its moment, or at once when the moment has passed while
// the line kept the system busy; then the wait goes on without a deadline.
TEST_F(UartTest, AStatusWaitDoesTheConsolesWorkWhenItFallsDue) {
  // Static because the hook lambdas below capture nothing and still have to reach these values.
  static std::int64_t due_at;
  static int runs;
  LineWaitHooks hooks;
  hooks.due = [] { return due_at; };
  hooks.run_due = [] {
    ++runs;
    // Marks the work as done, so that it runs once and the wait that follows has no deadline.
    due_at = kNoDeadline;
    return true;
  };
  // Keeps the hooks that were in place, to be put back at the end; the next test relies on the
  // console's own.
  const LineWaitHooks registered = ReplaceLineWaitHooks(hooks);
  struct Case {
    std::int64_t due;
    int deadlines_to_reach;
    std::vector<std::int64_t> deadlines;
  };
  // A minute ahead, so the work cannot fall due by the real clock while the test runs; the fake
  // host ends the wait at once instead.
  const std::int64_t later = NowMicros() + 60000000;
  // In the first case the host is given the later deadline, reports it reached, the work runs, and
  // a second wait without a deadline brings the byte. In the second, the moment 1 is long past, so
  // the work runs before the host is asked to wait, and a single wait follows.
  for (const Case& c : {Case{later, 1, {later, kNoDeadline}}, Case{1, 0, {kNoDeadline}}}) {
    due_at = c.due;
    runs = 0;
    host.deadlines.clear();
    host.deadlines_to_reach = c.deadlines_to_reach;
    host.arriving_during_wait.push_back({true, 'e', 0});
    EXPECT_EQ(Read(kLsr), 0x61);
    // Empties the receive buffer; otherwise the next status read would find data ready and return
    // without waiting.
    Read(kRbr);
    EXPECT_EQ(runs, 1) << "due at " << c.due;
    EXPECT_EQ(host.deadlines, c.deadlines) << "due at " << c.due;
  }
  ReplaceLineWaitHooks(registered);
}

// The console's own hooks: what it writes is due to be shown 10 ms after the
// oldest change, so a status wait ends then; a wait that begins once that
// moment has passed shows it at once and then waits without a deadline.
TEST_F(UartTest, TheConsolesChangesFallDueTenMillisecondsAfterTheOldest) {
  ktest::StartHeadlessConsole();
  DelayMs(1);  // a delay shows what earlier writes left
  // The readings before and after the writes bracket the moment of the first change, so the
  // deadline can be checked as a range. The clock counts microseconds, so 10 ms is 10000.
  const std::int64_t before = NowMicros();
  ConsoleWrite("x");
  ConsoleWrite("y");
  const std::int64_t after = NowMicros();
  host.deadlines_to_reach = 1;
  host.arriving_during_wait.push_back({true, 'e', 0});
  EXPECT_EQ(Read(kLsr), 0x61);
  Read(kRbr);
  // Stops the test here if no wait took place, since front() on an empty vector is undefined.
  ASSERT_FALSE(host.deadlines.empty());
  const std::int64_t due = host.deadlines.front();
  EXPECT_GE(due, before + 10000);
  EXPECT_LE(due, after + 10000);

  while (NowMicros() < due) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ConsoleWrite("z");  // a later change does not put the showing off
  // Drops the deadlines of the first read, so the comparison below covers the second read alone.
  host.deadlines.clear();
  host.arriving_during_wait.push_back({true, 'f', 0});
  EXPECT_EQ(Read(kLsr), 0x61);
  // Had "z" started a new 10 ms, the first entry would be a moment still to come instead of
  // kNoDeadline.
  EXPECT_EQ(host.deadlines, std::vector<std::int64_t>{kNoDeadline});
}

}  // namespace
}  // namespace pc
