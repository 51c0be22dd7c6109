#include "pc/local_line/line_modes.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <cstdint>

namespace pc {
namespace {

// From a line left cooked, at 38400 baud, with hardware flow control and 8E1.
termios CookedLine() {
  termios t{};
  t.c_iflag = ICRNL | IXON | ISTRIP | BRKINT;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  t.c_cflag = CS8 | PARENB | CRTSCTS | HUPCL;
  t.c_cc[VMIN] = 1;
  // This is the speed that the row with divisor 0 must keep.
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

TEST(ModesForTest, CarryTheFrameAndTheNearestSpeedInRawModes) {
  struct Case {
    LineSettings settings;
    tcflag_t frame;  // CSIZE, parity and stop bits
    speed_t speed;
    std::uint32_t baud;
    std::int64_t frame_micros;  // start bit, data, parity, stop bits, rounded up
  };
  constexpr tcflag_t kFrameBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  const Case cases[] = {
      {{9600, 7, Parity::kOdd, 1, false}, CS7 | PARENB | PARODD, B9600, 9600, 1042},
      {{0, 8, Parity::kNone, 1, false}, CS8, B38400, 38400, 261},  // divisor 0 keeps the speed
      {{1200, 5, Parity::kEven, 2, false}, CS5 | PARENB | CSTOPB, B1200, 1200, 7500},
      {{2400, 6, Parity::kMark, 1, false}, CS6 | PARENB | CMSPAR | PARODD, B2400, 2400, 3750},
      {{19200, 8, Parity::kSpace, 2, false}, CS8 | PARENB | CMSPAR | CSTOPB, B19200, 19200, 625},
      {{115200, 8, Parity::kNone, 1, false}, CS8, B115200, 115200, 87},
      {{16457, 8, Parity::kNone, 1, false}, CS8, B19200, 19200, 521},  // divisor 7
      {{1, 8, Parity::kNone, 1, false}, CS8, B50, 50, 200000},         // divisor FFFFh
  };
  for (const Case& c : cases) {
    const LineModes got = ModesFor(CookedLine(), c.settings);
    const termios& t = got.modes;
    SCOPED_TRACE(testing::Message() << c.settings.baud << " baud, " << int{c.settings.data_bits}
                                    << " bits, parity " << static_cast<int>(c.settings.parity)
                                    << ", " << int{c.settings.stop_bits} << " stop");
    EXPECT_EQ(t.c_cflag & kFrameBits, c.frame);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(got.baud, c.baud);
    EXPECT_EQ(FrameMicros(got.baud, c.settings), c.frame_micros);
    // Raw both ways, parity errors marked, no flow control, reads that never block.
    EXPECT_EQ(t.c_iflag & (PARMRK | INPCK), PARMRK | INPCK);
    EXPECT_FALSE(t.c_iflag & (ICRNL | IXON | ISTRIP | BRKINT));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), CREAD | CLOCAL);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

}  // namespace
}  // namespace pc
