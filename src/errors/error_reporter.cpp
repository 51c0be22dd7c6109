#include "errors/error_reporter.h"

#include <unistd.h>

#include <cerrno>

#include "errors/error_messages.h"

pc::ExitHandler SavedExitHandler = nullptr;

namespace {

constexpr char kLineStart[] = "Turbo runtime error ";
constexpr char kTextOpen[] = " (";
constexpr char kTextClose[] = ") at ";
constexpr char kLineEnd[] = ".\r\n";

void EmitDigit(unsigned d) {
  EmitChar(static_cast<std::uint8_t>(0x30 + d));
}

void EmitNibble(unsigned n) {
  EmitChar(static_cast<std::uint8_t>(n < 10 ? 0x30 + n : 0x37 + n));
}

}  // namespace

void InstallErrorReporter() {
  SavedExitHandler = pc::ExitHandlerSlot;
  pc::ExitHandlerSlot = ReportRunError;
}

void ReportRunError() {
  if (pc::ErrorAddress.segment == 0 && pc::ErrorAddress.offset == 0) return;
  const auto number = static_cast<std::uint8_t>(pc::ProcessExitCode & 0xFF);
  EmitText(kLineStart);
  EmitDecimal(number);
  EmitText(kTextOpen);
  EmitText(ErrorMessageTable[number]);
  EmitText(kTextClose);
  EmitHexWord(pc::ErrorAddress.segment);
  EmitChar(':');
  EmitHexWord(pc::ErrorAddress.offset);
  EmitText(kLineEnd);
  // Cleared so the platform writes no error line of its own.
  pc::ErrorAddress = pc::FarAddress{0, 0};
  RestoreExitHandler();
}

void RestoreExitHandler() {
  pc::ExitHandlerSlot = SavedExitHandler;
}

// One byte per call, like the direct console output service. Nothing to report
// if it fails: the process is ending and there is nowhere else to say so.
void EmitChar(std::uint8_t b) {
  while (write(STDOUT_FILENO, &b, 1) < 0 && errno == EINTR) {
  }
}

void EmitText(const char* text) {
  for (; *text != '\0'; ++text) EmitChar(static_cast<std::uint8_t>(*text));
}

void EmitDecimal(std::uint8_t v) {
  const unsigned h = v / 100u;
  const unsigned r = v % 100u;
  const unsigned t = r / 10u;
  const unsigned u = r % 10u;
  if (h != 0) EmitDigit(h);
  if (h != 0 || t != 0) EmitDigit(t);
  EmitDigit(u);
}

void EmitHexWord(std::uint16_t w) {
  const unsigned high = (w >> 8) & 0xFFu;
  const unsigned low = w & 0xFFu;
  EmitNibble(high >> 4);
  EmitNibble(high & 0x0Fu);
  EmitNibble(low >> 4);
  EmitNibble(low & 0x0Fu);
}
