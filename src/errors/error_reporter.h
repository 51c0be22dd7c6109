// The run-time error reporter: an exit handler that turns a pending run-time error
// into one line on standard output,
//   Turbo runtime error N (text) at SSSS:OOOO.<CR><LF>
// then clears the error so the platform adds no line of its own. The exit code is
// left alone, so the exit status is the error's number.
//
// The line goes byte by byte straight to file descriptor 1, never through the
// console operations, so it comes out whatever state the screen is in.
#pragma once

#include <cstdint>

#include "pc/process/process_exit.h"

// The handler that was in the slot before ours; put back after a report.
extern pc::ExitHandler SavedExitHandler;

void InstallErrorReporter();
void ReportRunError();
void RestoreExitHandler();

void EmitChar(std::uint8_t b);
void EmitText(const char* text);
void EmitDecimal(std::uint8_t v);
void EmitHexWord(std::uint16_t w);
