// The I/O result of DOS and console calls. Each call that fails sets InOutRes to a
// DOS error number; a tested call is followed by CheckIo, which turns a pending
// result into a run-time error at the caller's address.
#pragma once

namespace pc {

extern int InOutRes;

// The pending result, cleared by reading it.
int IoResult();

// Ends the process with run-time error InOutRes when one is pending. The error
// address is the place that called CheckIo.
[[gnu::noinline]] void CheckIo();

}  // namespace pc
