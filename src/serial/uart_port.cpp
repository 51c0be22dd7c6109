#include "serial/uart_port.h"

#include "pc/com_ports.h"
#include "pc/uart/io_ports.h"
#include "shared/names.h"

UartPortAddresses UartPort;

void PortWrite(std::uint16_t address, std::uint8_t value) {
  pc::PortOut(address, value);
}

std::uint8_t PortRead(std::uint16_t address) {
  return pc::PortIn(address);
}

namespace {

// The port table: each name with its UART's base address, in order. The PC's
// own, so that every name the driver accepts has a row here.
constexpr const auto& kPortTable = pc::kComPorts;

}  // namespace

void SetUpUart() {
  // Every row is compared; the names differ, so at most one matches.
  for (const pc::ComPort& row : kPortTable) {
    if (ComPortName != row.port_name) continue;
    PortWrite(static_cast<std::uint16_t>(row.base + 3), 0x80);  // divisor latch access on
    PortWrite(static_cast<std::uint16_t>(row.base + 0), 0x0C);  // divisor 12: 9600 baud
    PortWrite(static_cast<std::uint16_t>(row.base + 1), 0x00);
    PortWrite(static_cast<std::uint16_t>(row.base + 3), 0x0A);  // 7 data bits, odd parity, 1 stop
    UartPort.DataIn = row.base;
    UartPort.DataOut = row.base;
    UartPort.LineStatus = static_cast<std::uint16_t>(row.base + 5);
    UartPort.ModemControl = static_cast<std::uint16_t>(row.base + 4);
  }
}

std::string OpenPortLine() {
  for (const pc::ComPort& row : kPortTable)
    if (ComPortName == row.port_name) return pc::OpenComLine(row);
  return {};
}
