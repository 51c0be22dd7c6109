#include "pc/uart/io_ports.h"

#include <cstddef>
#include <memory>
#include <string>

#include "pc/process/process_exit.h"
#include "pc/settings.h"
#include "pc/uart/line_kind.h"
#include "pc/uart/uart.h"

namespace pc {

namespace {

struct ComPort {
  std::uint16_t base;
  const char* name;
  std::unique_ptr<UartHost> line;  // opened at the first access of its registers
  Uart uart;
};

ComPort com_ports[] = {
    {0x3F8, "COM1", {}, {}},
    {0x2F8, "COM2", {}, {}},
    {0x3E8, "COM3", {}, {}},
    {0x2E8, "COM4", {}, {}},
};

void ReleaseLines() {
  for (ComPort& com : com_ports) {
    if (com.line) com.line->Release();
  }
}

void OpenLine(ComPort& com) {
  static bool release_registered = false;
  if (!release_registered) {
    AtPlatformExit(ReleaseLines);
    release_registered = true;
  }
  const auto n = static_cast<std::size_t>(&com - com_ports);
  com.line = OpenHostLine(com.name, TheSettings().com_lines[n]);
  com.uart.host = com.line.get();
  UartReset(com.uart);
}

ComPort* ComPortAt(std::uint16_t port) {
  for (ComPort& com : com_ports)
    if ((port & ~7u) == com.base) return &com;
  return nullptr;
}

Uart* UartAt(std::uint16_t port) {
  ComPort* com = ComPortAt(port);
  if (com == nullptr) return nullptr;
  if (!com->line) {
    OpenLine(*com);
    // Nobody asked first: the port acts as one without a UART, and the operator
    // learns why once the run is over.
    const std::string why = com->line->OpenError();
    if (!why.empty()) DeferExitMessage(why);
  }
  return &com->uart;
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

std::string OpenComLine(std::uint16_t base) {
  ComPort* com = ComPortAt(base);
  if (com == nullptr) return "kavendo: no COM port at that address";
  if (!com->line) OpenLine(*com);
  return com->line->OpenError();
}

void SetPortTrace(PortTrace trace) {
  port_trace = trace;
}

void ReleaseComPorts() {
  for (ComPort& com : com_ports) {
    if (!com.line) continue;
    com.uart.host = nullptr;
    com.line.reset();
  }
}

}  // namespace pc
