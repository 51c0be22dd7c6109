#include "pc/record/run_record.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

#include "pc/clock.h"
#include "pc/com_ports.h"
#include "pc/console.h"
#include "pc/display/terminal.h"
#include "pc/dos/dos_files.h"
#include "pc/line/line_messages.h"
#include "pc/process/process_exit.h"
#include "pc/process/signals.h"
#include "pc/record/archive_digest.h"
#include "pc/settings.h"
#include "pc/side_file.h"
#include "pc/text_escape.h"
#include "pc/uart/uart.h"

namespace pc {

namespace {

// A title a few times a second reads as live and costs the byte loop nothing.
constexpr std::int64_t kTitleEveryMicros = 250000;

constexpr char kLineLostEnd[] = "line lost";

RunProgress progress;
std::int64_t run_start_micros = -1;
std::string end_note;
std::int64_t first_byte_micros = -1;
std::int64_t last_title_micros = 0;
// The archive byte on the line whose echo is awaited, and its offset; -1: none.
std::int64_t echo_offset = -1;
std::uint8_t echo_awaited = 0;

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string Kilobytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1024.0);
  return text;
}

std::string Counts(const RunProgress& p) {
  if (p.size < 0) return Kilobytes(p.sent) + " KB";
  return Kilobytes(p.sent) + "/" + Kilobytes(p.size) + " KB";
}

std::string Rate(std::int64_t bytes, std::int64_t micros) {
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
  const std::int64_t baud = std::max<std::uint32_t>(p.baud, 1);
  const std::int64_t seconds = (bits + baud - 1) / baud;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld left", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

void ShowTitle() {
  if (first_byte_micros >= 0) progress.sending_micros = NowMicros() - first_byte_micros;
  const std::string size_note = TerminalSizeNote();
  TerminalSetTitle(ProgressTitle(progress) + (size_note.empty() ? "" : " (" + size_note + ")"));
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

std::string HowItEnded(int status, int signal) {
  if (signal != 0) {
    const char* name = sigabbrev_np(signal);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
  }
  if (EndingByRunError()) return "run-time error " + std::to_string(status);
  if (!end_note.empty()) return end_note;
  // Ctrl-C ends through the console wherever it comes, also inside a break.
  if (status == 255) return "ctrl-c";
  if (progress.phase == RunPhase::kBreak)
    return progress.line_lost.empty() ? "break" : kLineLostEnd;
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
  if (file.empty()) return;
  const std::string line = RunLogLine(static_cast<std::int64_t>(std::time(nullptr)),
                                      ProcessExitCode & 0xFF, EndingSignal()) +
                           "\n";
  // One write to a file opened for appending: runs that end together never mix.
  SideFile log("run log", "this run's line is not in it");
  if (log.Open(file, O_APPEND)) log.Write(line);
}

std::string Hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// What the record knows of the bytes themselves: their digest and the echoes.
std::string ByteFields() {
  std::string fields;
  // Nothing sent has no revision to name.
  if (kHaveArchiveDigest && progress.sent > 0) fields += " sha256=" + ArchiveDigestHex();
  fields += " echo_mismatches=" + std::to_string(progress.echo_mismatches);
  if (progress.echo_mismatches > 0) {
    fields += " mismatch_at=" + std::to_string(progress.mismatch_offset) +
              " mismatch_sent=" + Hex(progress.mismatch_sent) +
              " mismatch_echo=" + Hex(progress.mismatch_echo);
  }
  return fields;
}

std::string PhaseText(const RunProgress& p) {
  std::string title;
  switch (p.phase) {
    case RunPhase::kStarting:
      break;
    case RunPhase::kWaitingForDevice:
      title += " waiting for the device";
      break;
    case RunPhase::kSending: {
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

}  // namespace

std::string RunLogLine(std::int64_t wall, int status, int signal) {
  const std::int64_t micros = run_start_micros < 0 ? 0 : NowMicros() - run_start_micros;
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.2fs", static_cast<double>(micros) / 1e6);
  const std::string size = progress.size < 0 ? "?" : std::to_string(progress.size);
  const std::string how = HowItEnded(status, signal);
  return IsoLocalTime(wall) + " archive=" + Quoted(progress.archive) +
         " port=" + EscapedText(progress.port) +
         (progress.machine.empty() ? "" : " machine=" + Quoted(progress.machine)) +
         " device=" + Quoted(ShownDevice(DeviceOf(progress.port))) +
         " sent=" + std::to_string(progress.sent) + "/" + size + ByteFields() +
         " duration=" + duration + " end=" + Quoted(how) +
         (how == kLineLostEnd ? " reason=" + Quoted(progress.line_lost) : "") +
         " status=" + std::to_string(signal != 0 ? 128 + signal : status);
}

void StartRunRecord() {
  static bool started = false;
  if (started) return;
  started = true;
  run_start_micros = NowMicros();
  AtPlatformExit(WriteRunLog);
  SetLineSpeedHook(NoteLineSpeed);                           // the title's rate and time left
  SetDataHooks(NoteTransmitterByte, NoteReceivedByteTaken);  // the digest and the echoes
  SetLineLostHook([](const std::string& reason) { NoteLineLost(reason); });
}

void NoteRunEnd(std::string_view how) {
  end_note = how;
}

std::string ProgressTitle(const RunProgress& p) {
  const std::string port = p.machine.empty()
                               ? EscapedText(p.port)
                               : EscapedText(p.machine) + " (" + EscapedText(p.port) + ")";
  std::string title = "kavendo " + port + " " + EscapedText(BaseName(p.archive));
  const bool ended =
      p.phase == RunPhase::kDone || p.phase == RunPhase::kBreak || p.phase == RunPhase::kNoEndMark;
  if (!p.line_lost.empty() && !ended) {
    title += " line lost: " + EscapedText(p.line_lost) + " \u2014 a key breaks the run";
  } else {
    title += PhaseText(p);
  }
  if (p.echo_mismatches > 0) {
    title += " " + std::to_string(p.echo_mismatches) +
             (p.echo_mismatches == 1 ? " echo mismatch" : " echo mismatches");
  }
  return title;
}

void NoteRunNames(std::string_view archive_path, std::string_view port_name) {
  progress.archive = archive_path;
  progress.port = port_name;
  const std::optional<PortLine> found = SystemPort(port_name);
  progress.machine = found ? found->name : std::string();
}

void NoteArchiveFile(const TextFile& file) {
  struct stat st {};
  progress.size = fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

void NoteRunPhase(RunPhase phase) {
  progress.phase = phase;
  ShowTitle();
}

void NoteArchiveByteSent() {
  ++progress.sent;
  const std::int64_t now = NowMicros();
  if (first_byte_micros < 0) first_byte_micros = now;
  if (now - last_title_micros >= kTitleEveryMicros) ShowTitle();
}

void NoteLineSpeed(std::uint32_t baud, int frame_bits) {
  if (baud != 0) progress.baud = baud;
  progress.frame_bits = frame_bits;
}

void NoteTransmitterByte(std::uint8_t written, std::uint8_t on_line) {
  if (progress.phase != RunPhase::kSending) return;
  DigestArchiveByte(written);
  echo_offset = progress.sent;
  echo_awaited = on_line;
}

void NoteReceivedByteTaken(std::uint8_t byte) {
  if (progress.phase != RunPhase::kSending || echo_offset < 0) return;
  if (byte != echo_awaited && progress.echo_mismatches++ == 0) {
    progress.mismatch_offset = echo_offset;
    progress.mismatch_sent = echo_awaited;
    progress.mismatch_echo = byte;
  }
  echo_offset = -1;
}

void NoteLineLost(std::string_view reason) {
  if (!progress.line_lost.empty()) return;
  progress.line_lost = reason.empty() ? "the line went away" : reason;
  ShowTitle();
  // The title goes out with the screen, which is shown within moments.
  ConsoleNoteChange();
}

const RunProgress& TheRunProgress() {
  return progress;
}

}  // namespace pc
