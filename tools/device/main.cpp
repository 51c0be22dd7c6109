// kavendo-device: the device's side of the upload protocol, for tests, the
// README's demo and dry runs without the machine. See kUsage in options.cpp.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "device_line.h"
#include "options.h"
#include "pc/process/raised_rights.h"
#include "pc/text_escape.h"
#include "session.h"

namespace {

// Replaces the whole file, so with several sessions the last one's bytes remain.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose stands first so that the file is closed even after a short write. It also flushes the
  // buffer, so a full disk may show up only in its result.
  return std::fclose(file) == 0 && written;
}

// Takes the reason from errno, so no other library call belongs between the failure and this call.
void ReportFileError(const std::string& path) {
  std::fprintf(stderr, "kavendo-device: %s: %s\n", pc::EscapedText(path).c_str(),
               std::strerror(errno));
}

// The two files are independent: when the transcript fails, the output is still tried.
bool WriteRecord(const device::Options& options, const device::Record& record) {
  bool ok = true;
  if (!options.transcript.empty()) {
    std::string text;
    // Room for the longest line: 20 characters of number, two blanks, the direction, two hex
    // digits, the newline and the final null make 27.
    char line[48];
    for (const device::LineEvent& e : record.events) {
      std::snprintf(line, sizeof line, "%lld %c %02X\n", static_cast<long long>(e.micros),
                    e.direction, e.byte);
      text += line;
    }
    if (!WriteFile(options.transcript, text)) {
      ReportFileError(options.transcript);
      ok = false;
    }
  }
  if (!options.output.empty()) {
    if (!WriteFile(options.output, std::string(record.archive.begin(), record.archive.end()))) {
      ReportFileError(options.output);
      ok = false;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  pc::RefuseRaisedRights("kavendo-device");
  device::Options options;
  std::string error;
  if (!device::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "kavendo-device: %s\n(kavendo-device --help lists the options)\n",
                 pc::EscapedText(error).c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(device::kUsage, stdout);
    return 0;
  }
  if (options.version) {
    // The version is joined to the text at compile time, so the macro has to be a string literal.
    std::puts("kavendo-device " KAVENDO_VERSION);
    return 0;
  }

  // Before the line is opened, so that a stop signal during the setup is held back until the next
  // wait.
  device::InstallStopSignals();
  device::DeviceLine line;
  std::string path = options.port;
  const bool opened =
      options.port.empty() ? line.OpenNewPty(path, error) : line.OpenPort(options.port, error);
  if (!opened || (options.line_settings && !line.UseLineSettings(error))) {
    std::fprintf(stderr, "kavendo-device: %s\n", pc::EscapedText(error).c_str());
    return 3;
  }
  std::printf("%s\n", path.c_str());
  // Into a pipe, standard output is fully buffered; without the flush a script reading the path
  // would wait while the device waits for the system.
  std::fflush(stdout);
  if (options.port.empty()) {
    std::fprintf(stderr, "kavendo-device: serving %s; try KAVENDO_COM2=%s kavendo ARCHIVE com2:\n",
                 pc::EscapedText(path).c_str(), pc::EscapedText(path).c_str());
  }

  // 0 means serving until stopped, so it counts as several too.
  const bool several = options.sessions != 1;
  bool all_complete = true;
  bool all_written = true;
  unsigned served = 0;
  for (;;) {
    device::Record record;
    const device::Outcome outcome = device::RunSession(options, line, record);
    // At once: the next system can open the line as soon as this one let go,
    // and what it sends is its own.
    if (several) line.DropInput();
    // Stopped or closed while waiting for a system that never came: no session.
    const bool idle = outcome != device::Outcome::kComplete && record.events.empty();
    // A single session that stayed idle is still reported and its files written. With several, a
    // stop between sessions leaves the exit status to the sessions already served.
    if (idle && several) {
      if (outcome == device::Outcome::kClosed) {
        std::fprintf(stderr, "kavendo-device: the line closed while waiting for a system\n");
        all_complete = false;
      }
      break;
    }
    ++served;
    // WriteRecord stands on the left so that it runs even after an earlier session's files failed.
    all_written = WriteRecord(options, record) && all_written;
    const std::string prefix = several ? "session " + std::to_string(served) + ": " : "";
    if (outcome == device::Outcome::kComplete) {
      std::printf("%scomplete: %zu archive bytes\n", prefix.c_str(), record.archive.size());
    } else {
      all_complete = false;
      const char* how = outcome == device::Outcome::kStopped ? "stopped" : "the line closed";
      std::printf("%sended early: %s in the %s, %zu archive bytes\n", prefix.c_str(), how,
                  record.phase, record.archive.size());
      std::fprintf(stderr, "kavendo-device: %s%s in the %s\n", prefix.c_str(), how, record.phase);
    }
    std::fflush(stdout);
    // served is already 1 or more here, so a sessions value of 0 does not match and serving goes
    // on.
    if (outcome == device::Outcome::kStopped || served == options.sessions) break;
    line.NextSession();
  }
  // A file that could not be written outranks a session that ended early.
  if (!all_written) return 3;
  return all_complete ? 0 : 1;
}
