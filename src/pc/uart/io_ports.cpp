#include "pc/uart/io_ports.h"

#include <cstdlib>
#include <memory>

#include "pc/dos/process_exit.h"
#include "pc/uart/line_kind.h"
#include "pc/uart/uart.h"

namespace pc {

namespace {

struct ComPort {
  std::uint16_t base;
  const char* name;
  const char* setting;
  const char* default_path;
  std::unique_ptr<UartHost> line;  // opened at the first access of its registers
  Uart uart;
};

ComPort com_ports[] = {
    {0x3F8, "COM1", "KAVENDO_COM1", "/dev/ttyS0", {}, {}},
    {0x2F8, "COM2", "KAVENDO_COM2", "/dev/ttyS1", {}, {}},
    {0x3E8, "COM3", "KAVENDO_COM3", "/dev/ttyS2", {}, {}},
    {0x2E8, "COM4", "KAVENDO_COM4", "/dev/ttyS3", {}, {}},
};

void ReleaseLines() {
  for (ComPort& com : com_ports) {
    if (com.line) com.line->Release();
  }
}

Uart* UartAt(std::uint16_t port) {
  for (ComPort& com : com_ports) {
    if ((port & ~7u) != com.base) continue;
    if (!com.line) {
      static bool release_registered = false;
      if (!release_registered) {
        AtPlatformExit(ReleaseLines);
        release_registered = true;
      }
      const char* path = std::getenv(com.setting);
      com.line = OpenHostLine(com.name, path != nullptr && *path != '\0' ? path : com.default_path);
      com.uart.host = com.line.get();
      UartReset(com.uart);
    }
    return &com.uart;
  }
  return nullptr;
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
