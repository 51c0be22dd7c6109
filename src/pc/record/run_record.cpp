#include "pc/record/run_record.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
#include "pc/record/system_log.h"
#include "pc/settings.h"
#include "pc/side_file.h"
#include "pc/text_escape.h"
#include "pc/uart/uart.h"

namespace pc {

namespace {

// A title a few times a second reads as live and costs the byte loop nothing.
constexpr std::int64_t kTitleEveryMicros = 250000;

RunProgress progress;
std::int64_t run_start_micros = -1;
std::string end_note;
std::int64_t first_byte_micros = -1;
std::int64_t last_title_micros = 0;
// The archive byte on the line whose echo is awaited, and its offset; -1: none.
std::int64_t echo_offset = -1;
std::uint8_t echo_awaited = 0;
bool record_written = false;

void ShowTitle() {
  // Brought up to date before the title is formed, since ProgressTitle reads no clock and works
  // only from the record it is given.
  if (first_byte_micros >= 0) progress.sending_micros = NowMicros() - first_byte_micros;
  const std::string size_note = TerminalSizeNote();
  TerminalSetTitle(ProgressTitle(progress) + (size_note.empty() ? "" : " (" + size_note + ")"));
  last_title_micros = NowMicros();
}

std::string HowItEnded(int status, int signal) {
  if (signal != 0) return SignalName(signal);
  if (EndingByRunError()) return std::string(run_end::kRunTimeError) + std::to_string(status);
  if (!end_note.empty()) return end_note;
  // Ctrl-C ends through the console wherever it comes, also inside a break.
  if (status == 255) return std::string(run_end::kCtrlC);
  if (progress.phase == RunPhase::kBreak)
    return std::string(progress.line_lost.empty() ? run_end::kBreak : run_end::kLineLost);
  if (progress.phase == RunPhase::kNoEndMark) return std::string(run_end::kNoEndMark);
  return std::string(run_end::kEnded);
}

// The settings' port behind the system's own port name, "COM1:" to "COM4:".
std::optional<PortLine> SystemPort(std::string_view port_name) {
  const ComPort* port = ComPortNamed(port_name);
  if (port == nullptr) return std::nullopt;
  // The port index counts from 0 while the settings count ports from 1, so index 1 asks for port
  // 2.
  return PortLineOf(TheSettings(), static_cast<int>(port->index + 1));
}

// The host line behind "COMn:".
std::string DeviceOf(std::string_view port) {
  const std::optional<PortLine> found = SystemPort(port);
  return found ? found->line : std::string();
}

// The line as one datagram to the system log, beside the file log, not
// instead of it: whole where it fits in what every receiver takes, else with
// its longest text fields shortened in that message alone.
void SendToSystemLog(const Settings& settings, std::int64_t wall, const RunLogRecord& record) {
  const int severity =
      TransferOf(progress) == transfer::kCompleted ? kSeverityInfo : kSeverityWarning;
  const std::string head =
      SyslogHead(settings.syslog_facility, severity, wall, static_cast<long>(getpid()));
  const int error = SendSyslogDatagram(
      settings.syslog_socket,
      head +
          RunLogTextWithin(record, kMostDatagramBytes - std::min(head.size(), kMostDatagramBytes)));
  if (error != 0) {
    DeferExitMessage("kavendo: system log " + EscapedText(settings.syslog_socket) + ": " +
                     SyslogSendReason(error) + "; this run's line is not in it");
  }
}

// The upload ends at the archive's first EOT: what follows it is never sent,
// so the whole to send is the bytes up to it, or the file without one.
std::int64_t BytesThroughEndMark(int fd, std::int64_t file_size) {
  constexpr std::uint8_t kEndMark = 0x04;
  std::array<std::uint8_t, 65536> buffer;
  for (std::int64_t at = 0; at < file_size;) {
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (n <= 0) break;
    const std::uint8_t* begin = buffer.data();
    const std::uint8_t* end = begin + n;
    const std::uint8_t* mark = std::find(begin, end, kEndMark);
    if (mark != end) return at + (mark - begin) + 1;
    at += n;
  }
  return file_size;
}

void WriteRunLogWith(int status, int signal) {
  if (record_written) return;
  record_written = true;
  const Settings& settings = TheSettings();
  if (settings.log_file.empty() && settings.syslog_socket.empty()) return;
  const auto wall = static_cast<std::int64_t>(std::time(nullptr));
  const RunLogRecord record = RunRecordAt(wall, status, signal);
  if (!settings.log_file.empty()) {
    // Whole or not at all, however many runs end together (side_file.h).
    SideFile log("run log", "this run's line is not in it");
    if (log.Open(settings.log_file, OpenFor::kAppend)) log.AppendLine(RunLogText(record));
  }
  if (!settings.syslog_socket.empty()) SendToSystemLog(settings, wall, record);
}

void WriteRunLog() {
  WriteRunLogWith(ProcessExitCode & 0xFF, EndingSignal());
}

}  // namespace

RunLogRecord RunRecordAt(std::int64_t wall, int status, int signal) {
  RunLogRecord r;
  r.time = IsoLocalTime(wall);
  r.run = TheSettings().run_id;
  r.archive = progress.archive;
  r.port = progress.port;
  r.machine = progress.machine;
  r.device = DeviceOf(progress.port);
  r.sent = progress.sent;
  r.size = progress.size;
  // Nothing sent has no revision to name.
  if (kHaveArchiveDigest && progress.sent > 0) r.sha256 = ArchiveDigestHex();
  r.echo_mismatches = progress.echo_mismatches;
  r.mismatch_at = progress.mismatch_offset;
  r.mismatch_sent = progress.mismatch_sent;
  r.mismatch_echo = progress.mismatch_echo;
  r.duration_micros = run_start_micros < 0 ? 0 : NowMicros() - run_start_micros;
  r.end = HowItEnded(status, signal);
  if (r.end == run_end::kLineLost) r.reason = progress.line_lost;
  r.transfer = TransferOf(progress);
  r.status = signal != 0 ? 128 + signal : status;
  return r;
}

std::string RunLogLine(std::int64_t wall, int status, int signal) {
  return RunLogText(RunRecordAt(wall, status, signal));
}

void StartRunRecord() {
  static bool started = false;
  // A second call would register the log writer again and put two lines in the log for one run.
  if (started) return;
  started = true;
  run_start_micros = NowMicros();
  // Clean-ups run both in the normal exit sequence and when a signal ends the process, so one
  // registration covers both. They come after the exit handlers.
  AtPlatformExit(WriteRunLog);
  SetLineSpeedHook(NoteLineSpeed);                           // the title's rate and time left
  SetDataHooks(NoteTransmitterByte, NoteReceivedByteTaken);  // the digest and the echoes
  SetLineLostHook([](const std::string& reason) { NoteLineLost(reason); });
}

void NoteRunEnd(std::string_view how) {
  end_note = how;
}

void WriteRunRecordNow(int status) {
  WriteRunLogWith(status, 0);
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
  if (progress.size > 0) progress.size = BytesThroughEndMark(file.fd, progress.size);
}

void NoteRunPhase(RunPhase phase) {
  progress.phase = phase;
  if (phase == RunPhase::kDone) progress.completed = true;
  ShowTitle();
}

void NoteRunEnding() {
  progress.ending = true;
  // Only a run whose progress the title has shown says it is ending: the usage
  // and a wrong port name end before there was any.
  if (last_title_micros != 0) ShowTitle();
}

void NoteArchiveByteSent() {
  ++progress.sent;
  const std::int64_t now = NowMicros();
  if (first_byte_micros < 0) first_byte_micros = now;
  if (now - last_title_micros >= kTitleEveryMicros) ShowTitle();
}

void NoteLineSpeed(std::uint32_t baud, int frame_bits) {
  // A speed of 0 keeps the last known one, while the frame length is taken in either case.
  if (baud != 0) progress.baud = baud;
  progress.frame_bits = frame_bits;
}

void NoteTransmitterByte(std::uint8_t written, std::uint8_t on_line) {
  // Bytes of other phases, such as the closing handshake, are not archive content and must stay
  // out of the digest and the echo count.
  if (progress.phase != RunPhase::kSending) return;
  DigestArchiveByte(written);
  // The count so far is the byte's zero-based offset, so this has to run before
  // NoteArchiveByteSent counts the byte; the first one gets 0.
  echo_offset = progress.sent;
  echo_awaited = on_line;
}

void NoteReceivedByteTaken(std::uint8_t byte) {
  if (progress.phase != RunPhase::kSending || echo_offset < 0) return;
  // The post-increment counts each mismatch but is 0 only for the first, so later ones never
  // overwrite the recorded offset and bytes.
  if (byte != echo_awaited && progress.echo_mismatches++ == 0) {
    progress.mismatch_offset = echo_offset;
    progress.mismatch_sent = echo_awaited;
    progress.mismatch_echo = byte;
  }
  // One sent byte accounts for one received byte, matching or not; further received bytes are
  // ignored until the next transmission.
  echo_offset = -1;
}

void NoteLineLost(std::string_view reason) {
  // The first reason stands. An empty one is replaced below, because an empty line_lost means that
  // the line is still up.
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
