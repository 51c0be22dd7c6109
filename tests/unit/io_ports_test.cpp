/*
 * Drives the emulated serial ports through PortOut and PortIn, with a pseudo-terminal as the far
 * end of the line. A test first points a KAVENDO_COM variable at the slave path; the next register
 * access opens that line, and ReleaseComPorts lets it go. Open lines outlive a single call, so the
 * fixture releases them before and after the test body.
 */
#include "pc/uart/io_ports.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "exit_messages.h"
#include "pc/local_line/host_line.h"
#include "pty_pair.h"
#include "scoped_env.h"

namespace pc {
namespace {

using ktest::PtyPair;

// Every COM port points at something harmless unless a test gives it a pty:
// on these machines the first serial device is the console.
class IoPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseComPorts();
    env_.NoComPorts();
  }
  void TearDown() override {
    ReleaseComPorts();
    ktest::TakeExitMessages();
  }

  ktest::ScopedEnv env_;
};

TEST_F(IoPortsTest, EachComPortReachesItsOwnLine) {
  struct Case {
    int n;
    std::uint16_t base;
  };
  for (const Case c : {Case{1, 0x3F8}, Case{2, 0x2F8}, Case{3, 0x3E8}, Case{4, 0x2E8}}) {
    PtyPair pty;
    env_.Set("KAVENDO_COM" + std::to_string(c.n), pty.SlavePath());
    const auto reg = [&](int offset) { return static_cast<std::uint16_t>(c.base + offset); };
    // Bit 7 of line control maps the next two writes to the divisor: 0x000C is 12, and 115200 / 12
    // gives 9600 baud. Then 0x0A selects seven data bits with odd parity, so 0xC1 loses its top
    // bit and arrives as 0x41.
    PortOut(reg(3), 0x80);
    PortOut(reg(0), 0x0C);
    PortOut(reg(1), 0x00);
    PortOut(reg(3), 0x0A);
    PortOut(reg(0), 0xC1);
    EXPECT_EQ(pty.ReadBytes(1, std::chrono::milliseconds(2000)), "\x41")
        << "COM" << c.n << " sends seven bits";

    pty.Write("k");
    std::uint8_t status = 0;
    // 0x61 is data ready (0x01) on top of an idle transmitter (0x60); the poll count is bounded so
    // a lost byte fails the test instead of hanging it.
    for (int i = 0; i < 1000 && status != 0x61; ++i) status = PortIn(reg(5));
    EXPECT_EQ(status, 0x61) << "COM" << c.n;
    EXPECT_EQ(PortIn(reg(0)), 'k');
    EXPECT_EQ(PortIn(reg(5)), 0x60);
    ReleaseComPorts();
  }
}

TEST_F(IoPortsTest, TheLineOpensAtTheFirstRegisterAccess) {
  PtyPair pty;
  env_.Set("KAVENDO_COM2", pty.SlavePath());
  // A flock lock belongs to the open file description, so this second open conflicts with the
  // line's lock even within one process.
  const auto locked_by_us = [&] {
    const int probe = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (probe < 0) return errno == EBUSY;
    const bool refused = flock(probe, LOCK_EX | LOCK_NB) != 0;
    close(probe);
    return refused;
  };
  EXPECT_FALSE(locked_by_us());
  PortIn(0x2FC);
  EXPECT_TRUE(locked_by_us());
  ReleaseComPorts();
  EXPECT_FALSE(locked_by_us());
}

TEST_F(IoPortsTest, AnAbsentLineAndOtherPortsReadFFh) {
  for (std::uint16_t port = 0x3E8; port < 0x3F0; ++port) {  // COM3, no such device
    PortOut(port, 0x00);
    EXPECT_EQ(PortIn(port), 0xFF) << std::hex << port;
  }
  for (const int port : {0x0080, 0x0378, 0x02F0, 0x0300, 0x03F7}) {
    EXPECT_EQ(PortIn(static_cast<std::uint16_t>(port)), 0xFF) << std::hex << port;
  }
  // Sixteen accesses to COM3 leave a single message.
  EXPECT_EQ(ktest::TakeExitMessages(),
            "kavendo: COM3 (" + ktest::UnreachableComPath(3) + "): No such file or directory\n");
}

}  // namespace
}  // namespace pc
