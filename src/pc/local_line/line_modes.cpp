/*
 * Translates the UART's line settings into termios modes and frame times. MakeRaw is the base for
 * opening and for each later change; ModesFor lays the frame and speed over it. Nothing here
 * touches the line: the caller applies the modes and passes the returned baud to FrameMicros, so
 * that timing follows the standard speed chosen, not the one asked for.
 */
#include "pc/local_line/line_modes.h"

#include <algorithm>

namespace pc {

namespace {

struct Speed {
  std::uint32_t baud;
  speed_t code;
};

constexpr Speed kSpeeds[] = {{50, B50},        {75, B75},       {110, B110},     {134, B134},
                             {150, B150},      {200, B200},     {300, B300},     {600, B600},
                             {1200, B1200},    {1800, B1800},   {2400, B2400},   {4800, B4800},
                             {9600, B9600},    {19200, B19200}, {38400, B38400}, {57600, B57600},
                             {115200, B115200}};

// The standard speed nearest to what the divisor asks for.
Speed NearestSpeed(std::uint32_t baud) {
  Speed best = kSpeeds[0];
  for (const Speed& s : kSpeeds) {
    const auto gap = [baud](std::uint32_t b) { return b > baud ? b - baud : baud - b; };
    // The strict comparison leaves a tie with the slower speed: 122 is 12 away from both 110 and
    // 134, and gives 110.
    if (gap(s.baud) < gap(best.baud)) best = s;
  }
  return best;
}

}  // namespace

std::uint32_t BaudOf(speed_t code) {
  for (const Speed& s : kSpeeds) {
    if (s.code == code) return s.baud;
  }
  return 9600;
}

void MakeRaw(termios& t) {
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY);
  // Marking needs INPCK set and IGNPAR clear. ISTRIP must stay clear as well, or a real FFh would
  // not arrive doubled as MarkDecoder expects.
  t.c_iflag |= INPCK | PARMRK;
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL;
  // With both at zero a read returns at once, giving 0 when nothing is waiting.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

LineModes ModesFor(const termios& present, const LineSettings& settings) {
  LineModes wanted{present, BaudOf(cfgetospeed(&present))};
  termios& t = wanted.modes;
  MakeRaw(t);
  // The present modes still carry the previous frame's bits, which the ORs below could not remove.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSizes[std::clamp<int>(settings.data_bits, 5, 8) - 5];
  switch (settings.parity) {
    case Parity::kNone:
      break;
    case Parity::kOdd:
      t.c_cflag |= PARENB | PARODD;
      break;
    case Parity::kEven:
      t.c_cflag |= PARENB;
      break;
    case Parity::kMark:
      // With CMSPAR set, PARODD chooses mark parity, and its absence space parity.
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case Parity::kSpace:
      t.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (settings.stop_bits > 1) t.c_cflag |= CSTOPB;
  if (settings.baud != 0) {
    const Speed speed = NearestSpeed(settings.baud);
    cfsetispeed(&t, speed.code);
    cfsetospeed(&t, speed.code);
    wanted.baud = speed.baud;
  }
  return wanted;
}

std::int64_t FrameMicros(std::uint32_t baud, const LineSettings& settings) {
  const int parity_bits = settings.parity == Parity::kNone ? 0 : 1;
  const std::int64_t bits = 1 + settings.data_bits + parity_bits + settings.stop_bits;
  // Adding baud - 1 rounds up: 10 bits at 9600 baud take 1041.67 microseconds, returned as 1042.
  // The baud must not be zero.
  return (bits * 1000000 + baud - 1) / baud;
}

}  // namespace pc
