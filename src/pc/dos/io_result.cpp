/*
 * Keeps one pending error number; CheckIo zeroes it before RunError, so the exit sequence starts
 * with none pending.
 */
#include "pc/dos/io_result.h"

#include "pc/process/process_exit.h"

namespace pc {

int InOutRes = 0;

int IoResult() {
  int result = InOutRes;
  InOutRes = 0;
  return result;
}

void CheckIo() {
  if (InOutRes == 0) return;
  int number = InOutRes;
  InOutRes = 0;
  RunError(static_cast<std::uint8_t>(number), CodeAddressOf(__builtin_return_address(0)));
}

}  // namespace pc
