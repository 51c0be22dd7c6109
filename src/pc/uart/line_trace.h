// With KAVENDO_TRACE=FILE, every byte on the host lines each way, for diagnosing
// a link to a machine. One byte a line after a header line starting with "#":
//   <microseconds since the first byte> <'>' sent or '<' received> <hex>
//   0 > 10
//   1830 < 12
// Kept in memory and written in blocks and at every end, so tracing costs the
// byte loop no system call.
#pragma once

#include <cstdint>

namespace pc {

void TraceLineByte(bool sent, std::uint8_t byte);

}  // namespace pc
