// The simulated device's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace device {

struct EchoMode {
  enum class Kind : std::uint8_t { kSame, kNone, kXor, kFixed };
  Kind kind = Kind::kSame;
  std::uint8_t value = 0;

  // The byte sent back for a received archive byte; none for kNone.
  std::uint8_t Apply(std::uint8_t received) const {
    if (kind == Kind::kXor) return received ^ value;
    if (kind == Kind::kFixed) return value;
    return received;
  }
};

struct Options {
  std::string port;  // empty: a new pseudo-terminal
  bool line_settings = false;
  std::vector<std::uint8_t> before_dc2;
  std::vector<std::uint8_t> before_esc;
  EchoMode echo;
  int echo_delay_ms = 0;
  int chatter_ms = 0;      // sent after the system opens the line, before its DLE
  std::uint32_t baud = 0;  // 0: no pacing
  std::string transcript;
  std::string output;
  bool silent = false;
  unsigned sessions = 1;  // 0: one after another until stopped
  bool help = false;
  bool version = false;
};

extern const char kUsage[];

// Fills options from argv; false with a message for the user on a bad command line.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error);

}  // namespace device
