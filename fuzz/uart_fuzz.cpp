// The UART model driven by any sequence of register accesses, with a fake line
// behind it whose received bytes, errors and transmitter state the input gives.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "fuzz_check.h"
#include "pc/uart/uart.h"

namespace {

// Stands in for the host line in memory, so no step waits on a device. The loop queues bytes and
// sets the transmitter state; the model collects them through TryReceive and TransmitterStatus.
class FakeLine final : public pc::UartHost {
 public:
  std::deque<std::pair<std::uint8_t, std::uint8_t>> incoming;  // byte, errors
  std::uint8_t transmitter = pc::kLsrTxIdle;
  std::uint8_t mask_at_send = 0xFF;
  int sent = 0;

  bool Present() override { return true; }
  void Send(std::uint8_t byte) override {
    // A byte leaving the model must already be cut to the word length: with 7 bits the mask is
    // 0x7F, and 0x80 would fail.
    FUZZ_CHECK((byte & ~mask_at_send) == 0);
    ++sent;
  }
  bool TryReceive(std::uint8_t& byte, std::uint8_t& errors) override {
    if (incoming.empty()) return false;
    byte = incoming.front().first;
    errors = incoming.front().second;
    incoming.pop_front();
    return true;
  }
  std::uint8_t TransmitterStatus() override { return transmitter; }
  void SetModemLines(bool, bool) override {}
  void ApplyLineSettings(const pc::LineSettings&) override {}
  bool Wait(bool, std::int64_t) override { return false; }
};

}  // namespace

// Input: pairs of (operation, value).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FakeLine line;
  pc::Uart uart;
  uart.host = &line;
  pc::UartReset(uart);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::uint8_t op = data[i];
    const std::uint8_t value = data[i + 1];
    const auto offset = static_cast<std::uint8_t>(op & 7);
    // A word-length field of 0 gives 0xFF >> 3 = 0x1F (5 bits), and 3 gives 0xFF (8 bits). Taken
    // before the access, because a data write is judged by the setting in force when it is made.
    line.mask_at_send = static_cast<std::uint8_t>(0xFF >> (3 - (uart.lcr & pc::kLcrWordLength)));
    // Bits 3 and 4 pick the action and bits 0 to 2 the register: op 0x0D reads register 5 and
    // ignores the value.
    switch (op >> 3 & 3) {
      case 0:
        pc::UartWrite(uart, offset, value);
        break;
      case 1: {
        // With DLAB set, offset 0 is the divisor latch, so reading it says nothing about
        // data_ready.
        const bool dlab = (uart.lcr & pc::kLcrDlab) != 0;
        const std::uint8_t read = pc::UartRead(uart, offset);
        if (offset == pc::kRegScratch) FUZZ_CHECK(read == uart.scr);
        if (offset == pc::kRegLineStatus) {
          FUZZ_CHECK((read & 0x80) == 0);
          // The errors are taken by the read.
          FUZZ_CHECK(uart.lsr_errors == 0);
        }
        if (offset == pc::kRegData && !dlab) FUZZ_CHECK(!uart.data_ready);
        break;
      }
      case 2:
        line.incoming.emplace_back(value, static_cast<std::uint8_t>(op & pc::kLsrErrorBits));
        break;
      default:
        line.transmitter = value & pc::kLsrTxIdle;
        break;
    }
    // Checked after every step, so a bad register state shows at the operation that caused it.
    const pc::LineSettings settings = pc::LineSettingsOf(uart);
    FUZZ_CHECK(settings.data_bits >= 5 && settings.data_bits <= 8);
    FUZZ_CHECK(settings.stop_bits == 1 || settings.stop_bits == 2);
    FUZZ_CHECK((uart.mcr & ~pc::kMcrWritable) == 0);
    FUZZ_CHECK((uart.ier & ~pc::kIerWritable) == 0);
  }
  // Loopback hands a byte written back to the reader, cut to the word length.
  pc::UartWrite(uart, pc::kRegLineControl, 0x03);
  pc::UartWrite(uart, pc::kRegModemControl, pc::kMcrLoop);
  // Takes out a byte the input may have left waiting, so it is not mistaken for the one sent next.
  pc::UartRead(uart, pc::kRegData);
  // 0xA7 has its top bit set, so it comes back whole only at 8 bits; at 7 it would be 0x27.
  pc::UartWrite(uart, pc::kRegData, 0xA7);
  FUZZ_CHECK((pc::UartRead(uart, pc::kRegLineStatus) & pc::kLsrDataReady) != 0);
  FUZZ_CHECK(pc::UartRead(uart, pc::kRegData) == 0xA7);
  return 0;
}
