#include "pc/uart/uart.h"

#include "pc/hook_slot.h"
#include "pc/line/line_wait.h"
#include "pc/uart/line_trace.h"

namespace pc {

namespace {

LineSpeedHook line_speed_hook = nullptr;
TransmitHook transmit_hook = nullptr;
ReceiveTakenHook receive_taken_hook = nullptr;

bool Absent(const Uart& uart) {
  return uart.host == nullptr || !uart.host->Present();
}
bool Loopback(const Uart& uart) {
  return (uart.mcr & kMcrLoop) != 0;
}
bool Dlab(const Uart& uart) {
  return (uart.lcr & kLcrDlab) != 0;
}
// The length bits 0 to 3 stand for 5 to 8 data bits: 0 gives 0x1F, 3 gives 0xFF.
std::uint8_t WordMask(const Uart& uart) {
  return static_cast<std::uint8_t>(0xFF >> (3 - (uart.lcr & kLcrWordLength)));
}

// The modem status inputs: nothing is wired outside loopback; in loopback the
// outputs feed them back (RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD).
std::uint8_t ModemInputs(const Uart& uart) {
  if (!Loopback(uart)) return 0;
  std::uint8_t in = 0;
  if (uart.mcr & kMcrRts) in |= kMsrCts;
  if (uart.mcr & kMcrDtr) in |= kMsrDsr;
  if (uart.mcr & kMcrOut1) in |= kMsrRi;
  if (uart.mcr & kMcrOut2) in |= kMsrDcd;
  return in;
}

// Change bits add up until the status is read: CTS going on and off again between two reads leaves
// the input 0 but its delta set. The ring input only counts when it falls.
void UpdateModemStatus(Uart& uart) {
  const std::uint8_t before = uart.msr & kMsrInputs;
  const std::uint8_t after = ModemInputs(uart);
  const std::uint8_t changed = before ^ after;
  std::uint8_t deltas = uart.msr & kMsrDeltas;
  if (changed & kMsrCts) deltas |= kMsrDeltaCts;
  if (changed & kMsrDsr) deltas |= kMsrDeltaDsr;
  if ((before & kMsrRi) && !(after & kMsrRi)) deltas |= kMsrTrailingRi;  // its trailing edge
  if (changed & kMsrDcd) deltas |= kMsrDeltaDcd;
  uart.msr = static_cast<std::uint8_t>(after | deltas);
}

void TakeReceived(Uart& uart) {
  // Only one byte is held here, so the next stays with the host until this one is read. In
  // loopback the line is left alone.
  if (uart.data_ready || Loopback(uart)) return;
  std::uint8_t byte = 0;
  std::uint8_t errors = 0;
  if (uart.host->TryReceive(byte, errors)) {
    TraceLineByte(false, byte);
    uart.rbr = byte & WordMask(uart);
    uart.data_ready = true;
  }
  // Outside the branch because a host may report errors without a byte.
  uart.lsr_errors |= errors & kLsrErrorBits;
}

std::uint8_t Transmitter(Uart& uart) {
  return Loopback(uart) ? kLsrTxIdle : (uart.host->TransmitterStatus() & kLsrTxIdle);
}

// The UART's rest while the system polls the line status: the host's wait
// until the console's timed work falls due; when that comes first, or has come
// already, the work is done and the wait goes on.
void WaitOnLine(UartHost& host, bool want_byte) {
  const LineWaitHooks hooks = CurrentLineWaitHooks();
  if (hooks.key_waiting != nullptr && hooks.key_waiting()) return;
  for (;;) {
    const std::int64_t due = hooks.due != nullptr ? hooks.due() : kNoDeadline;
    // Work that fell due while the line kept the program busy is done before the
    // next wait, so that a fast line does not hold it back.
    const bool reached = due <= NowMicros() || host.Wait(want_byte, due);
    if (!reached || hooks.run_due == nullptr || !hooks.run_due()) return;
  }
}

std::uint8_t ReadLineStatus(Uart& uart) {
  TakeReceived(uart);
  std::uint8_t transmitter = Transmitter(uart);
  // Rests unless there is an error to report, or a byte with the transmitter idle. With a byte
  // waiting and the transmitter busy it still rests, but without watching the line for more.
  if (uart.lsr_errors == 0 && !(uart.data_ready && transmitter == kLsrTxIdle)) {
    // Nothing the system could act on yet: let the host sleep a little.
    WaitOnLine(*uart.host, !uart.data_ready && !Loopback(uart));
    TakeReceived(uart);
    transmitter = Transmitter(uart);
  }
  const std::uint8_t status = static_cast<std::uint8_t>((uart.data_ready ? kLsrDataReady : 0) |
                                                        uart.lsr_errors | transmitter);
  uart.lsr_errors = 0;
  return status;
}

// The first enabled cause in this order wins. Reading this register clears only the transmitter
// cause; the other causes are left for reads of their own registers.
std::uint8_t ReadInterruptId(Uart& uart) {
  if ((uart.ier & kIerLineStatus) && uart.lsr_errors) return kIirLineStatus;
  if ((uart.ier & kIerReceived) && uart.data_ready) return kIirReceived;
  if ((uart.ier & kIerThrEmpty) && uart.thr_interrupt) {
    uart.thr_interrupt = false;
    return kIirThrEmpty;
  }
  if ((uart.ier & kIerModemStatus) && (uart.msr & kMsrDeltas)) return kIirModemStatus;
  return kIirNoInterrupt;
}

void WriteTransmitter(Uart& uart, std::uint8_t value) {
  const std::uint8_t byte = value & WordMask(uart);
  if (Loopback(uart)) {
    if (uart.data_ready) uart.lsr_errors |= kLsrOverrun;
    uart.rbr = byte;
    uart.data_ready = true;
  } else {
    uart.host->Send(byte);
    TraceLineByte(true, byte);
  }
  // The host takes the byte at once, so the holding register is empty again.
  uart.thr_interrupt = true;
}

// Before RTS comes on: nothing stale in the receive buffer or on the line.
void DiscardReceived(Uart& uart) {
  // The screen stands while the line settles.
  LineWaitShowScreen();
  uart.host->DiscardInput();
  uart.data_ready = false;
  uart.lsr_errors = 0;
}

// In loopback the real outputs are off whatever the register says; the write that ends loopback
// sets them from it again.
void ApplyModemLines(Uart& uart) {
  if (Loopback(uart)) {
    uart.host->SetModemLines(false, false);
  } else {
    uart.host->SetModemLines((uart.mcr & kMcrDtr) != 0, (uart.mcr & kMcrRts) != 0);
  }
}

}  // namespace

void UartReset(Uart& uart) {
  UartHost* host = uart.host;
  uart = Uart{};
  uart.host = host;
}

LineSettings LineSettingsOf(const Uart& uart) {
  LineSettings settings;
  // The speed is 115200 / divisor, so 0x000C gives 9600. A divisor of 0 gives baud 0, which a
  // network line takes as "keep the speed".
  const unsigned divisor = static_cast<unsigned>(uart.dlm) << 8 | uart.dll;
  settings.baud = divisor == 0 ? 0 : 115200 / divisor;
  settings.data_bits = static_cast<std::uint8_t>(5 + (uart.lcr & kLcrWordLength));
  settings.stop_bits = (uart.lcr & kLcrTwoStopBits) ? 2 : 1;
  if (uart.lcr & kLcrParityEnable) {
    const bool even = (uart.lcr & kLcrEvenParity) != 0;
    if (uart.lcr & kLcrStickParity) {
      settings.parity = even ? Parity::kSpace : Parity::kMark;
    } else {
      settings.parity = even ? Parity::kEven : Parity::kOdd;
    }
  }
  settings.send_break = (uart.lcr & kLcrBreak) != 0;
  return settings;
}

std::uint8_t UartRead(Uart& uart, std::uint8_t offset) {
  if (Absent(uart)) {
    // Nothing answers; still rest a moment, since the system polls this in a loop.
    if (offset == kRegLineStatus && uart.host != nullptr) WaitOnLine(*uart.host, false);
    return 0xFF;
  }
  switch (offset & 0x07) {
    case kRegData:
      if (Dlab(uart)) return uart.dll;
      TakeReceived(uart);
      // rbr keeps its value, so a second read with nothing new returns the same byte again,
      // without calling the hook.
      if (uart.data_ready && receive_taken_hook != nullptr) receive_taken_hook(uart.rbr);
      uart.data_ready = false;
      return uart.rbr;
    case kRegInterruptEnable:
      return Dlab(uart) ? uart.dlm : uart.ier;
    case kRegInterruptId:
      return ReadInterruptId(uart);
    case kRegLineControl:
      return uart.lcr;
    case kRegModemControl:
      return uart.mcr;
    case kRegLineStatus:
      return ReadLineStatus(uart);
    case kRegModemStatus: {
      const std::uint8_t status = uart.msr;
      uart.msr &= kMsrInputs;
      return status;
    }
    default:
      return uart.scr;
  }
}

void UartWrite(Uart& uart, std::uint8_t offset, std::uint8_t value) {
  // What the system sent counts as sent also to a line that is gone.
  if ((offset & 0x07) == kRegData && !Dlab(uart) && transmit_hook != nullptr)
    transmit_hook(value, value & WordMask(uart));
  if (Absent(uart)) return;
  switch (offset & 0x07) {
    case kRegData:
      if (Dlab(uart)) {
        uart.dll = value;
      } else {
        WriteTransmitter(uart, value);
      }
      break;
    case kRegInterruptEnable:
      if (Dlab(uart)) {
        uart.dlm = value;
      } else {
        // Enabling this cause raises it at once, as the holding register is already empty; a
        // program that waits for it before its first byte would otherwise never start.
        if ((value & kIerThrEmpty) && !(uart.ier & kIerThrEmpty)) uart.thr_interrupt = true;
        uart.ier = value & kIerWritable;
      }
      break;
    case kRegInterruptId:
      break;  // FCR: no FIFO on this chip
    case kRegLineControl:
      uart.lcr = value;
      // Settings wait until the latch is closed, when both divisor bytes are in. Going from 0x000C
      // to 0x0180 (300 baud), the low byte alone would give 0x0080, 900 baud.
      if (!Dlab(uart)) {
        const LineSettings settings = LineSettingsOf(uart);
        uart.host->ApplyLineSettings(settings);
        const int parity_bits = settings.parity == Parity::kNone ? 0 : 1;
        if (line_speed_hook != nullptr)
          line_speed_hook(settings.baud, 1 + settings.data_bits + parity_bits + settings.stop_bits);
      }
      break;
    case kRegModemControl: {
      // Compared before mcr is overwritten, to see RTS turn on. The discard then comes before RTS
      // is raised, so that an answer to RTS is not thrown away.
      const bool rts_on = (value & kMcrRts) && !(uart.mcr & kMcrRts) && !(value & kMcrLoop);
      uart.mcr = value & kMcrWritable;
      if (rts_on) DiscardReceived(uart);
      ApplyModemLines(uart);
      UpdateModemStatus(uart);
      break;
    }
    case kRegLineStatus:
      break;  // read-only
    case kRegModemStatus:
      break;  // read-only
    default:
      uart.scr = value;
      break;
  }
}

void SetLineSpeedHook(LineSpeedHook hook) {
  SetHookSlot(line_speed_hook, hook, "line speed");
}

void SetDataHooks(TransmitHook transmitted, ReceiveTakenHook taken) {
  SetHookSlot(transmit_hook, transmitted, "transmit");
  SetHookSlot(receive_taken_hook, taken, "receive taken");
}

}  // namespace pc
