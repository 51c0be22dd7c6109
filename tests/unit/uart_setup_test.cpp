/*
 * Checks SetUpUart by logging the port accesses it makes and by reading the emulated UART
 * afterwards. The fixture points COM1 to COM4 at pseudo-terminals, resets the shared UartPort and
 * installs Record as the trace, so a test sets ComPortName, calls SetUpUart and compares the log.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/uart/io_ports.h"
#include "pty_pair.h"
#include "scoped_env.h"
#include "serial/uart_port.h"
#include "shared/names.h"

namespace {

struct Access {
  bool write;
  std::uint16_t port;
  std::uint8_t value;
  bool operator==(const Access&) const = default;
};

// Global because Record is a free function with no object to write to; SetUp empties it before a
// test runs.
std::vector<Access> accesses;

void Record(bool write, std::uint16_t port, std::uint8_t value) {
  accesses.push_back({write, port, value});
}

// Every COM port points at a pseudo-terminal of the test's own.
class SetUpUartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int n = 1; n <= 4; ++n) {
      env_.Set("KAVENDO_COM" + std::to_string(n),
               lines_[static_cast<std::size_t>(n - 1)].SlavePath());
    }
    pc::ReleaseComPorts();
    UartPort = {};
    accesses.clear();
    // Installed last, so that nothing done above lands in the log.
    pc::SetPortTrace(Record);
  }
  void TearDown() override {
    // The trace goes first so the release is not logged, and the ports are released while the
    // pseudo-terminals still exist, since members are destroyed after TearDown.
    pc::SetPortTrace(nullptr);
    pc::ReleaseComPorts();
  }

 private:
  std::array<ktest::PtyPair, 4> lines_;
  ktest::ScopedEnv env_;
};

TEST_F(SetUpUartTest, ProgramsEachPortWithFourWritesAndNoRead) {
  struct {
    const char* name;
    std::uint16_t base;
  } ports[] = {{"COM1:", 0x3F8}, {"COM2:", 0x2F8}, {"COM3:", 0x3E8}, {"COM4:", 0x2E8}};
  for (auto p : ports) {
    accesses.clear();
    UartPort = {};
    ComPortName = p.name;
    SetUpUart();
    std::uint16_t b = p.base;
    // Order matters: 80h in line control opens the divisor latch, 000Ch sets 115200 / 12 = 9600
    // baud, and 0Ah closes the latch with 7 data bits, odd parity and one stop bit.
    std::vector<Access> expected = {{true, static_cast<std::uint16_t>(b + 3), 0x80},
                                    {true, b, 0x0C},
                                    {true, static_cast<std::uint16_t>(b + 1), 0x00},
                                    {true, static_cast<std::uint16_t>(b + 3), 0x0A}};
    EXPECT_EQ(accesses, expected) << p.name;  // no read, no modem control, no IER
    EXPECT_EQ(UartPort.DataIn, b) << p.name;
    EXPECT_EQ(UartPort.DataOut, b) << p.name;
    EXPECT_EQ(UartPort.LineStatus, b + 5) << p.name;
    EXPECT_EQ(UartPort.ModemControl, b + 4) << p.name;
  }
}

TEST_F(SetUpUartTest, LeavesEverythingAloneForANameOutsideTheTable) {
  // Four distinct non-zero values, so a reset or a partial update would show.
  UartPort = {1, 2, 3, 4};
  for (const char* name : {"com2:", "COM5:", "COM2", ""}) {
    ComPortName = name;
    SetUpUart();
    EXPECT_EQ(OpenPortLine(), "") << name << ": no line to open, so nothing to say";
  }
  EXPECT_TRUE(accesses.empty());
  EXPECT_EQ(UartPort.DataIn, 1);
  EXPECT_EQ(UartPort.ModemControl, 4);
}

TEST_F(SetUpUartTest, LeavesTheUartAtNineSixHundredSevenOddOne) {
  ComPortName = "COM2:";
  SetUpUart();
  // Divisor latch back on to read the divisor the set-up left.
  pc::PortOut(0x2FB, 0x8A);
  // 8Ah is the 0Ah frame plus the latch bit, so base and base + 1 now read the divisor's low and
  // high bytes.
  EXPECT_EQ(pc::PortIn(0x2F8), 0x0C);
  EXPECT_EQ(pc::PortIn(0x2F9), 0x00);
  pc::PortOut(0x2FB, 0x0A);
  EXPECT_EQ(pc::PortIn(0x2FB), 0x0A);
  EXPECT_EQ(pc::PortIn(0x2FC), 0x00);  // modem control untouched since reset
}

}  // namespace
