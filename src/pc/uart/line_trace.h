// With KAVENDO_TRACE=FILE, every byte on the host lines each way, for diagnosing
// a link to a machine. One byte a line after a header line starting with "#":
//   <microseconds since the first byte> <direction> <hex>
//   0 > 10
//   1830 < 12
// Kept in memory and written in blocks and at every end, so tracing costs the
// byte loop no system call.
#pragma once

#include <cstdint>

namespace pc {

// The direction as the end that writes the record sees it, here and in
// kavendo-device's --transcript alike: '>' a byte it sent, '<' one it
// received. The two files of one session are mirror images.
constexpr char kTraceSent = '>';
constexpr char kTraceReceived = '<';

void TraceLineByte(bool sent, std::uint8_t byte);

}  // namespace pc
