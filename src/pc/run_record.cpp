/*
 * Follows a run through calls that update one process-wide RunProgress, and shows it in two forms:
 * a terminal title while it goes on and a single log line when it ends. StartRunRecord starts the
 * clock, hooks in the line speed and registers the log writer as a platform clean-up. The names,
 * the file size, the phase and the byte count then arrive through the Note functions. A phase
 * change redraws the title at once, while sent bytes redraw it only when a quarter of a second has
 * passed.
 */
#include "pc/run_record.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>

#include "pc/clock.h"
#include "pc/com_ports.h"
#include "pc/display/terminal.h"
#include "pc/dos/dos_files.h"
#include "pc/process/process_exit.h"
#include "pc/process/signals.h"
#include "pc/settings.h"
#include "pc/text_escape.h"
#include "pc/uart/uart.h"

namespace pc {

namespace {

// A title a few times a second reads as live and costs the byte loop nothing.
constexpr std::int64_t kTitleEveryMicros = 250000;

RunProgress progress;
std::int64_t run_start_micros = -1;
std::string end_note;
// Stays -1 until the first archive byte, so the sending time leaves out the wait for the device.
std::int64_t first_byte_micros = -1;
std::int64_t last_title_micros = 0;

std::string_view BaseName(std::string_view path) {
  // Both separators count, as the path may be in DOS or Unix form: "C:\JOBS\demo.640" gives
  // "demo.640". A path without either is returned whole.
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string Kilobytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1024.0);
  return text;
}

std::string Counts(const RunProgress& p) {
  // With an unknown size only the sent part can be shown; otherwise 512 of 2048 bytes gives
  // "0.5/2.0 KB".
  if (p.size < 0) return Kilobytes(p.sent) + " KB";
  return Kilobytes(p.sent) + "/" + Kilobytes(p.size) + " KB";
}

std::string Rate(std::int64_t bytes, std::int64_t micros) {
  // Divides by the time, so it must not be 0; ProgressTitle checks that before it asks for a rate.
  const double per_second = static_cast<double>(bytes) * 1e6 / static_cast<double>(micros);
  char text[32];
  if (per_second < 1024.0) {
    std::snprintf(text, sizeof text, "%.0f B/s", per_second);
  } else {
    std::snprintf(text, sizeof text, "%.1f KB/s", per_second / 1024.0);
  }
  return text;
}

// Each byte goes out and comes back as an echo: two frames on the line.
std::string TimeLeft(const RunProgress& p) {
  const std::int64_t left = std::max<std::int64_t>(0, p.size - p.sent);
  const std::int64_t bits = left * 2 * p.frame_bits;
  // Keeps a speed of 0 in the record from dividing by zero below.
  const std::int64_t baud = std::max<std::uint32_t>(p.baud, 1);
  // Whole seconds, rounded up: 43200 bytes left with 10-bit frames make 864000 bits, at 9600 baud
  // 90 seconds, shown as "1:30 left". A single byte left still shows 0:01.
  const std::int64_t seconds = (bits + baud - 1) / baud;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld left", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

void ShowTitle() {
  if (first_byte_micros >= 0) progress.sending_micros = NowMicros() - first_byte_micros;
  TerminalSetTitle(ProgressTitle(progress));
  last_title_micros = NowMicros();
}

// Escaped, and in double quotes that a quote inside cannot end.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : EscapedText(text)) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Tests the most specific cause first. A signal overrides everything, and a run-time error comes
// before the note and the status, so an error numbered 255 is not taken for Ctrl-C.
std::string HowItEnded(int status, int signal) {
  if (signal != 0) {
    // Gives the name without its prefix, "TERM" for SIGTERM, and null for a number it does not
    // know, which is then written out instead.
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
  }
  if (EndingByRunError()) return "run-time error " + std::to_string(status);
  if (!end_note.empty()) return end_note;
  // Ctrl-C ends through the console wherever it comes, also inside a break.
  if (status == 255) return "ctrl-c";
  if (progress.phase == RunPhase::kBreak) return "break";
  if (progress.phase == RunPhase::kNoEndMark) return "no end mark";
  return "ended";
}

// The settings' port behind the system's own port name, "COM1:" to "COM4:".
std::optional<PortLine> SystemPort(std::string_view port_name) {
  const ComPort* port = ComPortNamed(port_name);
  if (port == nullptr) return std::nullopt;
  return PortLineOf(TheSettings(), static_cast<int>(port->index + 1));
}

// The host line behind "COMn:".
std::string DeviceOf(std::string_view port) {
  const std::optional<PortLine> found = SystemPort(port);
  return found ? found->line : std::string();
}

// A setting of thousands of bytes (a mistyped host) is not copied whole into
// every line; its length says what it was.
std::string ShownDevice(const std::string& device) {
  constexpr std::size_t kLongest = 300;
  if (device.size() <= kLongest) return device;
  return ClippedText(device, 64) + " (" + std::to_string(device.size()) + " characters)";
}

void WriteRunLog() {
  const std::string& file = TheSettings().log_file;
  // No log file in the settings means no log, and no message about it.
  if (file.empty()) return;
  const std::string line = RunLogLine(static_cast<std::int64_t>(std::time(nullptr)),
                                      ProcessExitCode & 0xFF, EndingSignal()) +
                           "\n";
  // One write to a file opened for appending: runs that end together never mix.
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  // A write that takes only part of the line counts as failed too, so the operator hears of a cut
  // line.
  const bool written =
      fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // Taken before close, which may change errno.
  const int error = errno;
  if (fd >= 0) close(fd);
  // The terminal may not be given back yet while clean-ups run, so the message is deferred; both
  // ways of ending write deferred messages after the clean-ups.
  if (!written) DeferExitMessage("kavendo: run log " + EscapedText(file) + ": " + strerror(error));
}

}  // namespace

std::string RunLogLine(std::int64_t wall, int status, int signal) {
  const std::int64_t micros = run_start_micros < 0 ? 0 : NowMicros() - run_start_micros;
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.2fs", static_cast<double>(micros) / 1e6);
  const std::string size = progress.size < 0 ? "?" : std::to_string(progress.size);
  // The status field becomes 128 plus the signal number when a signal ends the run, so SIGINT, 2,
  // is logged as 130; otherwise it is the status passed in.
  return IsoLocalTime(wall) + " archive=" + Quoted(progress.archive) +
         " port=" + EscapedText(progress.port) +
         (progress.machine.empty() ? "" : " machine=" + Quoted(progress.machine)) +
         " device=" + Quoted(ShownDevice(DeviceOf(progress.port))) +
         " sent=" + std::to_string(progress.sent) + "/" + size + " duration=" + duration +
         " end=" + Quoted(HowItEnded(status, signal)) +
         " status=" + std::to_string(signal != 0 ? 128 + signal : status);
}

void StartRunRecord() {
  static bool started = false;
  // Later calls do nothing, so the clock keeps its first start and the log writer is registered
  // once.
  if (started) return;
  started = true;
  run_start_micros = NowMicros();
  AtPlatformExit(WriteRunLog);
  // Set at the start, so that the first set-up of the line is already seen; until then the
  // record's defaults of 9600 baud and 10 bits apply.
  SetLineSpeedHook(NoteLineSpeed);  // the title's rate and time left
}

void NoteRunEnd(std::string_view how) {
  // The last note wins, and an empty one leaves the ending to be told from the status and the
  // phase.
  end_note = how;
}

std::string ProgressTitle(const RunProgress& p) {
  const std::string port = p.machine.empty()
                               ? EscapedText(p.port)
                               : EscapedText(p.machine) + " (" + EscapedText(p.port) + ")";
  std::string title = "kavendo " + port + " " + EscapedText(BaseName(p.archive));
  switch (p.phase) {
    case RunPhase::kStarting:
      break;
    case RunPhase::kWaitingForDevice:
      title += " waiting for the device";
      break;
    case RunPhase::kSending: {
      // Needs a size above 0 to divide by, while the time left below also accepts 0. The cap holds
      // the share at 100 when more bytes went out than the size taken at opening.
      if (p.size > 0)
        title += " " + std::to_string(std::min<std::int64_t>(100, p.sent * 100 / p.size)) + "%";
      title += " " + Counts(p);
      if (p.sent > 0 && p.sending_micros > 0) title += " " + Rate(p.sent, p.sending_micros);
      if (p.size >= 0) title += " " + TimeLeft(p);
      break;
    }
    case RunPhase::kClosing:
      title += " closing handshake " + Counts(p);
      break;
    case RunPhase::kDone:
      title += " done " + Kilobytes(p.sent) + " KB";
      break;
    case RunPhase::kBreak:
      title += " break at " + Counts(p);
      break;
    case RunPhase::kNoEndMark:
      title += " no end mark (EOT) after " + Counts(p);
      break;
  }
  return title;
}

void NoteRunNames(std::string_view archive_path, std::string_view port_name) {
  progress.archive = archive_path;
  progress.port = port_name;
  const std::optional<PortLine> found = SystemPort(port_name);
  // Assigned in both cases, so a port without settings clears the name of an earlier one.
  progress.machine = found ? found->name : std::string();
}

void NoteArchiveFile(const TextFile& file) {
  struct stat st {};
  // Only a regular file has a size to count towards; for anything else, or when fstat fails, -1
  // marks it unknown.
  progress.size = fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

void NoteRunPhase(RunPhase phase) {
  progress.phase = phase;
  ShowTitle();
}

void NoteArchiveByteSent() {
  ++progress.sent;
  const std::int64_t now = NowMicros();
  // Set before the title is drawn, so that ShowTitle can work out the sending time from the first
  // byte on.
  if (first_byte_micros < 0) first_byte_micros = now;
  if (now - last_title_micros >= kTitleEveryMicros) ShowTitle();
}

void NoteLineSpeed(std::uint32_t baud, int frame_bits) {
  // A speed of 0 is not stored, so the estimate goes on with the last real one.
  if (baud != 0) progress.baud = baud;
  progress.frame_bits = frame_bits;
}

const RunProgress& TheRunProgress() {
  return progress;
}

}  // namespace pc
