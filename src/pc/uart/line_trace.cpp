/*
 * Opens the trace at the first byte, gathers records in memory, writes them out once 8192
 * characters are pending, and leaves the remainder to a handler run at exit.
 */
#include "pc/uart/line_trace.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "pc/clock.h"
#include "pc/process/process_exit.h"
#include "pc/settings.h"
#include "pc/side_file.h"

namespace pc {

namespace {

constexpr std::size_t kBlock = 8192;

SideFile trace("trace", "the rest of the run is not in it");
// Stays true after a failed or unconfigured open, so later bytes return at once instead of trying
// again.
bool tried = false;
std::int64_t first_micros = 0;
std::string pending;

void WritePending() {
  trace.Write(pending);
  pending.clear();
}

void CloseTrace() {
  WritePending();
  trace.Close();
}

bool OpenTrace() {
  tried = true;
  const std::string& file = TheSettings().trace_file;
  if (file.empty() || !trace.Open(file, OpenFor::kNew)) return false;
  AtPlatformExit(CloseTrace);
  pending = "# kavendo line trace from " + IsoLocalTime(std::time(nullptr)) +
            ": microseconds, > sent or < received, byte\n";
  first_micros = NowMicros();
  return true;
}

}  // namespace

void TraceLineByte(bool sent, std::uint8_t byte) {
  if (!trace.IsOpen() && (tried || !OpenTrace())) return;
  // The longest record is 20 characters of time, 6 more and the terminator, 27 in all, so n is
  // never a truncated length.
  char line[40];
  const int n = std::snprintf(line, sizeof line, "%lld %c %02X\n",
                              static_cast<long long>(NowMicros() - first_micros),
                              sent ? kTraceSent : kTraceReceived, byte);
  pending.append(line, static_cast<std::size_t>(n));
  if (pending.size() >= kBlock) WritePending();
}

}  // namespace pc
