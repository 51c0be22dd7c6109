// The words of each run-time error number, indexed by the low byte of the exit code.
#pragma once

// Zero-terminated printable ASCII; numbers without a text of their own share "Unknown".
extern const char* const ErrorMessageTable[256];
