#include "serial/uart_port.h"

#include "pc/text_escape.h"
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

struct PortRow {
  const char* name;
  std::uint16_t base;
};

constexpr PortRow kPortTable[] = {
    {"COM1:", 0x3F8},
    {"COM2:", 0x2F8},
    {"COM3:", 0x3E8},
    {"COM4:", 0x2E8},
};

}  // namespace

void SetUpUart() {
  // Every row is compared; the names differ, so at most one matches.
  for (const PortRow& row : kPortTable) {
    if (ComPortName != row.name) continue;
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
  for (const PortRow& row : kPortTable)
    if (ComPortName == row.name) return pc::OpenComLine(row.base);
  return "kavendo: " + pc::EscapedText(ComPortName) + " is no COM port";
}
