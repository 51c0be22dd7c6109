// The process-exit sequence: halt with a code, run-time error with a number and a
// code address, one exit-handler slot, then the platform's own clean-up.
//
//   Halt(code)          ProcessExitCode := code, no error pending, exit sequence.
//   RunError(n, where)  ProcessExitCode := n, ErrorAddress := where, exit sequence.
//   Exit sequence       while ExitHandlerSlot: take it out of the slot and call it;
//                       then the platform clean-ups (terminal given back, lines
//                       released, sound closed), newest first; then its own error
//                       line if ErrorAddress is still set; then the deferred
//                       messages to stderr; then exit(low byte of the code).
#pragma once

#include <cstdint>
#include <string>

namespace pc {

struct FarAddress {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

using ExitHandler = void (*)();

extern std::uint16_t ProcessExitCode;
extern FarAddress ErrorAddress;
extern ExitHandler ExitHandlerSlot;

[[noreturn]] void Halt(std::uint8_t code);
[[noreturn]] void RunError(std::uint8_t number, FarAddress where);

// Whether the process is ending by a run-time error; still true after an exit
// handler has taken ErrorAddress to report it.
bool EndingByRunError();

// A code address as the run-time error line shows it: its distance from the start
// of the program image, high 16 bits as segment, low 16 bits as offset.
FarAddress CodeAddressOf(const void* code);

// Runs first in the exit sequence, before the exit handlers (the console shows
// its last state there, so that an error line lands where its cursor stands).
void AtExitSequenceStart(void (*first)());

// Clean-ups of the platform itself, run after the exit handlers, newest first.
// Each runs at most once, also when the process ends by a signal; there is no
// limit to how many.
void AtPlatformExit(void (*cleanup)());

// A line for the operator, written to standard error once the terminal is back.
void DeferExitMessage(std::string line);

// Runs the platform clean-ups now (for the fatal-signal path); safe to call twice.
void RunPlatformCleanups();
// Writes the deferred messages now (for an end by a signal).
void WriteDeferredMessages();

}  // namespace pc
