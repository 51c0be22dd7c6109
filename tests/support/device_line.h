// The serial line as a test sees it: the simulated device's transcript of what
// went each way and when, and a line the test plays itself while the program's
// screen keeps being read, so that the program never blocks on its output.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "exit_status.h"
#include "pty_pair.h"
#include "pty_process.h"

namespace ktest {

struct LineEvent {
  std::int64_t micros = 0;
  // As the end that wrote the file sees it: pc::kTraceSent ('>') or
  // pc::kTraceReceived ('<'), see pc/uart/line_trace.h.
  char direction = 0;
  std::uint8_t byte = 0;
};

// Lines of "<micros> <direction> <hex byte>", as the device's --transcript and
// the program's own line trace write them.
std::vector<LineEvent> ParseTranscript(const std::string& text);
// The device's --transcript file.
std::vector<LineEvent> ReadTranscript(const std::filesystem::path& path);
// "<10 >12 <12 ...", for comparisons that show themselves when they fail.
std::string Describe(const std::vector<LineEvent>& events);

class PlayedLine {
 public:
  explicit PlayedLine(PtyPair& line) : line_(line) {}

  // The next `count` bytes, or fewer if `timeout` passed first; bytes that
  // came with them are kept for the next read.
  std::string Next(PtyProcess& run, std::size_t count = 1,
                   std::chrono::milliseconds timeout = kDefaultTimeout);
  // Everything that is there or arrives during `duration`.
  std::string Listen(PtyProcess& run, std::chrono::milliseconds duration);
  void Write(std::string_view bytes) { line_.Write(bytes); }

 private:
  // Takes what the line brings within a few milliseconds, reading the screen too.
  void Poll(PtyProcess& run);

  PtyPair& line_;
  std::string pending_;
};

}  // namespace ktest
