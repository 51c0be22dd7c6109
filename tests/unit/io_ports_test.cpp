#include "pc/uart/io_ports.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "pc/settings.h"
#include "pc/uart/host_line.h"

namespace pc {
namespace {

struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    path = ptsname(master);
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  int ReadByte() {
    pollfd p{master, POLLIN, 0};
    std::uint8_t b = 0;
    if (poll(&p, 1, 2000) <= 0 || read(master, &b, 1) != 1) return -1;
    return b;
  }

  int master = -1;
  std::string path;
};

// Every COM port points at something harmless unless a test gives it a pty:
// on these machines the first serial device is the console.
class IoPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReleaseComPorts();
    for (int n = 1; n <= 4; ++n) {
      setenv(("KAVENDO_COM" + std::to_string(n)).c_str(), "/nonexistent/kavendo-test-com", 1);
    }
    RereadSettings();
  }
  void TearDown() override { ReleaseComPorts(); }
};

TEST_F(IoPortsTest, EachComPortReachesItsOwnLine) {
  struct Case {
    int n;
    std::uint16_t base;
  };
  for (const Case c : {Case{1, 0x3F8}, Case{2, 0x2F8}, Case{3, 0x3E8}, Case{4, 0x2E8}}) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    setenv(("KAVENDO_COM" + std::to_string(c.n)).c_str(), pty.path.c_str(), 1);
    RereadSettings();
    const auto reg = [&](int offset) { return static_cast<std::uint16_t>(c.base + offset); };
    PortOut(reg(3), 0x80);
    PortOut(reg(0), 0x0C);
    PortOut(reg(1), 0x00);
    PortOut(reg(3), 0x0A);
    PortOut(reg(0), 0xC1);
    EXPECT_EQ(pty.ReadByte(), 0x41) << "COM" << c.n << " sends seven bits";

    const std::uint8_t reply = 'k';
    ASSERT_EQ(write(pty.master, &reply, 1), 1);
    std::uint8_t status = 0;
    for (int i = 0; i < 1000 && status != 0x61; ++i) status = PortIn(reg(5));
    EXPECT_EQ(status, 0x61) << "COM" << c.n;
    EXPECT_EQ(PortIn(reg(0)), 'k');
    EXPECT_EQ(PortIn(reg(5)), 0x60);
    ReleaseComPorts();
  }
}

TEST_F(IoPortsTest, TheLineOpensAtTheFirstRegisterAccess) {
  Pty pty;
  ASSERT_GE(pty.master, 0);
  setenv("KAVENDO_COM2", pty.path.c_str(), 1);
  RereadSettings();
  const auto locked_by_us = [&] {
    const int probe = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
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
}

}  // namespace
}  // namespace pc
