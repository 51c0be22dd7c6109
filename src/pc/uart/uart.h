// The 8250-family UART of a COM port: its register file and the side effects of
// each register access, with the host serial line behind it as a UartHost.
//
//   UartReset(uart)                 the power-on register values
//   UartRead(uart, offset)          one register read at base + offset (0 to 7)
//   UartWrite(uart, offset, value)  one register write
//
// A UART without a host, or whose host is not present, is an absent one: every
// register reads FFh and writes are lost, as on a PC with nothing at the address.
// The chip modelled is a 16450: no FIFO, so FCR writes are ignored.
#pragma once

#include <cstdint>

#include "pc/line/uart_host.h"

namespace pc {

// Register offsets from the port's base address.
constexpr std::uint8_t kRegData = 0;             // receive buffer / transmit holding; DLL
constexpr std::uint8_t kRegInterruptEnable = 1;  // DLM while the divisor latch is open
constexpr std::uint8_t kRegInterruptId = 2;      // FIFO control when written
constexpr std::uint8_t kRegLineControl = 3;
constexpr std::uint8_t kRegModemControl = 4;
constexpr std::uint8_t kRegLineStatus = 5;
constexpr std::uint8_t kRegModemStatus = 6;
constexpr std::uint8_t kRegScratch = 7;

// Line control fields.
constexpr std::uint8_t kLcrWordLength = 0x03;  // data bits minus 5
constexpr std::uint8_t kLcrTwoStopBits = 0x04;
constexpr std::uint8_t kLcrParityEnable = 0x08;
constexpr std::uint8_t kLcrEvenParity = 0x10;
constexpr std::uint8_t kLcrStickParity = 0x20;
constexpr std::uint8_t kLcrBreak = 0x40;
constexpr std::uint8_t kLcrDlab = 0x80;  // divisor latch access

// Modem control bits.
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrOut1 = 0x04;
constexpr std::uint8_t kMcrOut2 = 0x08;
constexpr std::uint8_t kMcrLoop = 0x10;
constexpr std::uint8_t kMcrWritable = 0x1F;

// Modem status: the inputs in the high half, what changed since the last read
// in the low half.
constexpr std::uint8_t kMsrDeltaCts = 0x01;
constexpr std::uint8_t kMsrDeltaDsr = 0x02;
constexpr std::uint8_t kMsrTrailingRi = 0x04;  // RI has just gone off
constexpr std::uint8_t kMsrDeltaDcd = 0x08;
constexpr std::uint8_t kMsrDeltas = 0x0F;
constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrRi = 0x40;
constexpr std::uint8_t kMsrDcd = 0x80;
constexpr std::uint8_t kMsrInputs = 0xF0;

// Interrupt enable bits.
constexpr std::uint8_t kIerReceived = 0x01;
constexpr std::uint8_t kIerThrEmpty = 0x02;
constexpr std::uint8_t kIerLineStatus = 0x04;
constexpr std::uint8_t kIerModemStatus = 0x08;
constexpr std::uint8_t kIerWritable = 0x0F;

// Interrupt identification: the highest-priority cause pending.
constexpr std::uint8_t kIirNoInterrupt = 0x01;
constexpr std::uint8_t kIirModemStatus = 0x00;
constexpr std::uint8_t kIirThrEmpty = 0x02;
constexpr std::uint8_t kIirReceived = 0x04;
constexpr std::uint8_t kIirLineStatus = 0x06;

struct Uart {
  UartHost* host = nullptr;

  std::uint8_t rbr = 0;  // receive buffer
  std::uint8_t dll = 0;  // divisor latch
  std::uint8_t dlm = 0;
  std::uint8_t ier = 0;
  std::uint8_t lcr = 0;
  std::uint8_t mcr = 0;
  std::uint8_t msr = 0;
  std::uint8_t scr = 0;
  std::uint8_t lsr_errors = 0;  // bits 1 to 4, kept until the line status is read
  bool data_ready = false;
  bool thr_interrupt = false;  // THRE interrupt pending, cleared by reading IIR
};

void UartReset(Uart& uart);
std::uint8_t UartRead(Uart& uart, std::uint8_t offset);
void UartWrite(Uart& uart, std::uint8_t offset, std::uint8_t value);

// The settings that line control and the divisor latch stand for: 115200 baud
// over the divisor, divisor 0 keeping the present speed.
LineSettings LineSettingsOf(const Uart& uart);

// Told the speed and the bits of a frame whenever line control sets them.
using LineSpeedHook = void (*)(std::uint32_t baud, int frame_bits);
void SetLineSpeedHook(LineSpeedHook hook);

// Told each byte the system gives the transmitter, as written and as the line
// carries it in the word length (also when the line is gone), and each received
// byte it takes from the receive buffer.
using TransmitHook = void (*)(std::uint8_t written, std::uint8_t on_line);
using ReceiveTakenHook = void (*)(std::uint8_t byte);
void SetDataHooks(TransmitHook transmitted, ReceiveTakenHook taken);

}  // namespace pc
