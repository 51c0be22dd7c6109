/*
 * Turns line transcripts into events and plays one end of a serial line. PlayedLine gathers
 * incoming bytes in pending_, from which Next and Listen serve the test, while Poll keeps the
 * program's screen pumped during the wait.
 */
#include "device_line.h"

#include <sstream>

#include "temp_files.h"

namespace ktest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::vector<LineEvent> ReadTranscript(const std::filesystem::path& path) {
  return ParseTranscript(ReadWholeFile(path));
}

std::vector<LineEvent> ParseTranscript(const std::string& text) {
  std::vector<LineEvent> events;
  std::istringstream lines(text);
  long long micros = 0;
  char direction = 0;
  std::string hex;
  // "12 > 0A" gives {12, '>', 10}. Parsing stops quietly at the first entry that does not fit,
  // keeping the events before it.
  while (lines >> micros >> direction >> hex) {
    events.push_back({micros, direction, static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16))});
  }
  return events;
}

std::string Describe(const std::vector<LineEvent>& events) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const LineEvent& e : events) {
    if (!out.empty()) out += ' ';
    out += e.direction;
    out += kHex[e.byte >> 4];
    out += kHex[e.byte & 15];
  }
  return out;
}

void PlayedLine::Poll(PtyProcess& run) {
  pending_ += line_.Read(milliseconds(5));
  run.Pump(milliseconds(1));
}

std::string PlayedLine::Next(PtyProcess& run, std::size_t count, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (pending_.size() < count && Clock::now() < deadline) Poll(run);
  std::string got = pending_.substr(0, count);
  // Removes just what is returned, so surplus bytes wait for the next call.
  pending_.erase(0, got.size());
  return got;
}

std::string PlayedLine::Listen(PtyProcess& run, milliseconds duration) {
  const auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline) Poll(run);
  std::string got;
  // The swap empties pending_; bytes left over from an earlier Next are part of the result.
  got.swap(pending_);
  return got;
}

}  // namespace ktest
