// I/O-port access. The four COM ports' UARTs live at their bases in kComPorts;
// each access is exactly one register access of the emulated UART, in order.
// Other ports read as FFh and ignore writes.
#pragma once

#include <cstdint>
#include <string>

#include "pc/com_ports.h"

namespace pc {

std::uint8_t PortIn(std::uint16_t port);
void PortOut(std::uint16_t port, std::uint8_t value);

// Opens the host line behind the COM port `port` now, kept for the run, so
// that a line which cannot be used is known before anything is drawn. Returns ""
// or the operator's line saying why it cannot be opened. A port first touched
// through its registers opens its line then, and acts as absent if it fails.
std::string OpenComLine(const ComPort& port);

// Releases every open line; the next access opens it again from KAVENDO_COMn.
void ReleaseComPorts();

// Watches every port access, in order, as a bus analyser would (for tests).
using PortTrace = void (*)(bool write, std::uint16_t port, std::uint8_t value);
void SetPortTrace(PortTrace trace);

}  // namespace pc
