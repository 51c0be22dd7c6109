// The PC's four serial ports: where each UART sits on the I/O bus, what the
// command line calls it, and which setting names the host line behind it.
// Everything that knows the COM ports reads this table; a port's further
// properties go in as fields of ComPort.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc {

struct ComPort {
  std::size_t index;              // its row, 0 to 3: where its host line is in the settings
  std::string_view device;        // "COM1", as messages name it
  std::string_view port_name;     // "COM1:", as the upper-cased command line names it
  std::uint16_t base;             // the UART's first register on the I/O bus
  std::string_view setting;       // the environment variable naming the host line
  std::string_view default_line;  // the host line when that variable is unset
  std::string_view name_setting;  // the one naming the machine on the port
};

inline constexpr std::array<ComPort, 4> kComPorts = {{
    {0, "COM1", "COM1:", 0x3F8, "KAVENDO_COM1", "/dev/ttyS0", "KAVENDO_COM1_NAME"},
    {1, "COM2", "COM2:", 0x2F8, "KAVENDO_COM2", "/dev/ttyS1", "KAVENDO_COM2_NAME"},
    {2, "COM3", "COM3:", 0x3E8, "KAVENDO_COM3", "/dev/ttyS2", "KAVENDO_COM3_NAME"},
    {3, "COM4", "COM4:", 0x2E8, "KAVENDO_COM4", "/dev/ttyS3", "KAVENDO_COM4_NAME"},
}};

static_assert(
    [] {
      for (std::size_t i = 0; i < kComPorts.size(); ++i)
        if (kComPorts[i].index != i) return false;
      return true;
    }(),
    "each row's index is its place in the table");

// The row the command line's port name stands for, or null for a name of none.
constexpr const ComPort* ComPortNamed(std::string_view port_name) {
  for (const ComPort& port : kComPorts)
    if (port.port_name == port_name) return &port;
  return nullptr;
}

}  // namespace pc
