#include "pc/uart/line_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "pc/clock.h"
#include "pc/process/process_exit.h"
#include "pc/settings.h"
#include "pc/text_escape.h"

namespace pc {

namespace {

constexpr std::size_t kBlock = 8192;

int trace_fd = -1;
bool tried = false;
std::int64_t first_micros = 0;
std::string pending;

void WritePending() {
  std::size_t done = 0;
  while (trace_fd >= 0 && done < pending.size()) {
    const ssize_t n = write(trace_fd, pending.data() + done, pending.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  pending.clear();
}

void CloseTrace() {
  WritePending();
  if (trace_fd >= 0) close(trace_fd);
  trace_fd = -1;
}

bool OpenTrace() {
  tried = true;
  const std::string& file = TheSettings().trace_file;
  if (file.empty()) return false;
  trace_fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (trace_fd < 0) {
    DeferExitMessage("kavendo: trace " + EscapedText(file) + ": " + std::strerror(errno));
    return false;
  }
  AtPlatformExit(CloseTrace);
  pending = "# kavendo line trace from " + IsoLocalTime(std::time(nullptr)) +
            ": microseconds, > sent or < received, byte\n";
  first_micros = NowMicros();
  return true;
}

}  // namespace

void TraceLineByte(bool sent, std::uint8_t byte) {
  if (trace_fd < 0 && (tried || !OpenTrace())) return;
  char line[40];
  const int n =
      std::snprintf(line, sizeof line, "%lld %c %02X\n",
                    static_cast<long long>(NowMicros() - first_micros), sent ? '>' : '<', byte);
  pending.append(line, static_cast<std::size_t>(n));
  if (pending.size() >= kBlock) WritePending();
}

}  // namespace pc
