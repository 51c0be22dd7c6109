// The serial port the run uses: which UART a port name selects, its set-up for
// 9600 baud, 7 data bits, odd parity, 1 stop bit, and every register access.
#pragma once

#include <cstdint>
#include <string>

struct UartPortAddresses {
  std::uint16_t DataIn = 0;        // receive buffer (read)
  std::uint16_t DataOut = 0;       // transmit holding register (written)
  std::uint16_t LineStatus = 0;    // line status (read)
  std::uint16_t ModemControl = 0;  // modem control (written)
};

extern UartPortAddresses UartPort;

// Line status with a byte received, the transmitter idle and no error.
constexpr std::uint8_t ReadyStatus = 0x61;

void PortWrite(std::uint16_t address, std::uint8_t value);
std::uint8_t PortRead(std::uint16_t address);

// Opens the host line behind the port ComPortName names, for the whole run.
// Returns "" or one line for the operator saying why it cannot be used. As
// SetUpUart, it does nothing for a name outside the port table, which the
// driver's port check never lets through.
std::string OpenPortLine();

// Programs the UART that ComPortName names and fills UartPort.
void SetUpUart();
