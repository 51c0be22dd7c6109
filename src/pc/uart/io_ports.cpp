#include "pc/uart/io_ports.h"

#include <array>
#include <memory>
#include <string>

#include "pc/com_ports.h"
#include "pc/process/process_exit.h"
#include "pc/settings.h"
#include "pc/uart/line_kind.h"
#include "pc/uart/uart.h"

namespace pc {

namespace {

// A COM port's UART and the host line behind it, by the port's row in kComPorts.
struct PortState {
  std::unique_ptr<UartHost> line;  // opened at the first access of its registers
  Uart uart;
};

std::array<PortState, kComPorts.size()> com_ports;

void ReleaseLines() {
  for (PortState& com : com_ports) {
    if (com.line) com.line->Release();
  }
}

void OpenLine(const ComPort& port) {
  static bool release_registered = false;
  if (!release_registered) {
    AtPlatformExit(ReleaseLines);
    release_registered = true;
  }
  PortState& com = com_ports[port.index];
  com.line = OpenHostLine(std::string(port.device), TheSettings().com_lines[port.index]);
  com.uart.host = com.line.get();
  UartReset(com.uart);
}

const ComPort* ComPortAt(std::uint16_t address) {
  for (const ComPort& port : kComPorts)
    if ((address & ~7u) == port.base) return &port;
  return nullptr;
}

Uart* UartAt(std::uint16_t address) {
  const ComPort* port = ComPortAt(address);
  if (port == nullptr) return nullptr;
  PortState& com = com_ports[port->index];
  if (!com.line) {
    OpenLine(*port);
    // Nobody asked first: the port acts as one without a UART, and the operator
    // learns why once the run is over.
    const std::string why = com.line->OpenError();
    if (!why.empty()) DeferExitMessage(why);
  }
  return &com.uart;
}

PortTrace port_trace = nullptr;

}  // namespace

std::uint8_t PortIn(std::uint16_t port) {
  Uart* uart = UartAt(port);
  std::uint8_t value =
      uart != nullptr ? UartRead(*uart, static_cast<std::uint8_t>(port & 7)) : 0xFF;
  if (port_trace != nullptr) port_trace(false, port, value);
  return value;
}

void PortOut(std::uint16_t port, std::uint8_t value) {
  if (port_trace != nullptr) port_trace(true, port, value);
  Uart* uart = UartAt(port);
  if (uart != nullptr) UartWrite(*uart, static_cast<std::uint8_t>(port & 7), value);
}

std::string OpenComLine(const ComPort& port) {
  PortState& com = com_ports[port.index];
  if (!com.line) OpenLine(port);
  return com.line->OpenError();
}

void SetPortTrace(PortTrace trace) {
  port_trace = trace;
}

void ReleaseComPorts() {
  for (PortState& com : com_ports) {
    if (!com.line) continue;
    com.uart.host = nullptr;
    com.line.reset();
  }
}

}  // namespace pc
