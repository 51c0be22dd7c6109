// One upload session from the device's side, and what it recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_line.h"
#include "options.h"
#include "pc/uart/line_trace.h"

namespace device {

struct LineEvent {
  std::int64_t micros;
  char direction;  // pc::kTraceSent or pc::kTraceReceived, by the device
  std::uint8_t byte;
};

struct Record {
  std::vector<LineEvent> events;
  std::vector<std::uint8_t> archive;
  const char* phase = "start handshake";  // where the session stands or stopped
};

enum class Outcome : std::uint8_t { kComplete, kClosed, kStopped };

Outcome RunSession(const Options& options, DeviceLine& line, Record& record);

}  // namespace device
