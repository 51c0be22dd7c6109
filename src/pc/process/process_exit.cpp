/*
 * Ends the process along one path: Halt and RunError record the exit code and error address, then
 * RunExitSequence runs the start hook, the exit handlers, the platform clean-ups, the error line
 * and the deferred messages, in that order. Each hook is unlinked before it is called, so one that
 * itself calls Halt or RunError re-enters the sequence and goes on with what is left. The code and
 * address of the latest call win.
 */
#include "pc/process/process_exit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" char __executable_start;  // start of the program image, from the linker

namespace pc {

std::uint16_t ProcessExitCode = 0;
FarAddress ErrorAddress{};
ExitHandler ExitHandlerSlot = nullptr;

namespace {

void (*sequence_start)() = nullptr;
bool ending_by_run_error = false;

// Never destroyed: a clean-up may still be registered or run late in the exit.
std::vector<void (*)()>& Cleanups() {
  static auto* cleanups = new std::vector<void (*)()>;
  return *cleanups;
}

std::vector<std::string>& DeferredMessages() {
  static std::vector<std::string> messages;
  return messages;
}

void WriteAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    // A failed write gives up the rest of the text; the exit goes on.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

[[noreturn]] void RunExitSequence() {
  if (sequence_start != nullptr) {
    void (*first)() = sequence_start;
    sequence_start = nullptr;
    first();
  }
  // A handler may put another in the slot, which then runs next; the loop ends when one leaves it
  // null.
  while (ExitHandlerSlot != nullptr) {
    ExitHandler handler = ExitHandlerSlot;
    ExitHandlerSlot = nullptr;
    handler();
  }
  RunPlatformCleanups();
  // Halt zeroes the address, so a handler that calls it during a run-time error suppresses this
  // line.
  if (ErrorAddress.segment != 0 || ErrorAddress.offset != 0) {
    char line[64];
    std::snprintf(line, sizeof line, "Runtime error %u at %04X:%04X.\r\n", ProcessExitCode & 0xFFu,
                  ErrorAddress.segment, ErrorAddress.offset);
    WriteAll(1, line);
  }
  WriteDeferredMessages();
  std::exit(ProcessExitCode & 0xFF);
}

}  // namespace

void Halt(std::uint8_t code) {
  ProcessExitCode = code;
  ErrorAddress = {};
  RunExitSequence();
}

bool EndingByRunError() {
  return ending_by_run_error;
}

void RunError(std::uint8_t number, FarAddress where) {
  ending_by_run_error = true;
  ProcessExitCode = number;
  ErrorAddress = where;
  RunExitSequence();
}

FarAddress CodeAddressOf(const void* code) {
  auto distance = reinterpret_cast<std::uintptr_t>(code) -
                  reinterpret_cast<std::uintptr_t>(&__executable_start);
  // The distance's high 16 bits become the segment, the low 16 the offset: 0x12345 gives
  // 0001:2345.
  return {static_cast<std::uint16_t>(distance >> 16), static_cast<std::uint16_t>(distance)};
}

void AtExitSequenceStart(void (*first)()) {
  sequence_start = first;
}

void AtPlatformExit(void (*cleanup)()) {
  Cleanups().push_back(cleanup);
}

void DeferExitMessage(std::string line) {
  for (const std::string& m : DeferredMessages())
    if (m == line) return;
  DeferredMessages().push_back(std::move(line));
}

void WriteDeferredMessages() {
  for (const std::string& message : DeferredMessages()) WriteAll(2, message + "\n");
  DeferredMessages().clear();
}

void RunPlatformCleanups() {
  // Taken one at a time from the top, so a signal arriving meanwhile runs the rest once.
  std::vector<void (*)()>& cleanups = Cleanups();
  while (!cleanups.empty()) {
    void (*cleanup)() = cleanups.back();
    cleanups.pop_back();
    cleanup();
  }
}

}  // namespace pc
