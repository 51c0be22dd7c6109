// A run's two texts for the world outside its screen, the terminal title while
// it goes on and the log line at its end, as kavendo writes them and as other
// programs (kavendo-fleet) read them back. The field names and the words live
// here only, so that the writer and its readers cannot drift apart.
//
// The log line: the local time, then NAME=VALUE fields, e.g.
//   2026-12-22T10:04:05+01:00 run="7-9c1f0e22a4b3d871" archive="demo.640"
//   port="COM2:" machine="mill-3" device="/dev/ttyUSB0" sent=2900/2900
//   sha256=9f86d0... echo_mismatches=0 duration=6.31s end="completed"
//   transfer=completed status=0
// (one line). Outside text is escaped (pc/text_escape.h) and in double quotes,
// a quote inside written \"; a reader gives each value back in that escaped
// form (LoggedText), and compares its own text in that form too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc {

enum class RunPhase : std::uint8_t {
  kStarting,
  kWaitingForDevice,
  kSending,
  kClosing,
  kDone,
  kBreak,
  kNoEndMark,
  kArchiveNotOpened,  // the open failure's screen, waiting for a key
};

struct RunProgress {
  std::string archive;  // as the system names it, unescaped
  std::string port;     // "COM2:"
  std::string machine;  // the port's machine name ("mill-3"), "" when unnamed
  RunPhase phase = RunPhase::kStarting;
  // The upload reached its completion screen, whatever came after it.
  bool completed = false;
  std::int64_t size = -1;           // to send (through the EOT); -1 when unknown
  std::int64_t sent = 0;            // archive bytes sent
  std::int64_t sending_micros = 0;  // time since the first archive byte
  std::uint32_t baud = 9600;
  int frame_bits = 10;
  // Archive bytes whose echo differed from them on the line's bits, and the
  // first of them: its offset in the archive, the byte sent and its echo.
  std::int64_t echo_mismatches = 0;
  std::int64_t mismatch_offset = -1;
  std::uint8_t mismatch_sent = 0;
  std::uint8_t mismatch_echo = 0;
  std::string line_lost;  // why the host line was lost; "" while it stands
  // The closing text is shown: the run ends without waiting for a key.
  bool ending = false;
};

// The log line's field names, in the order they are written.
namespace log_field {
inline constexpr std::string_view kRun = "run";
inline constexpr std::string_view kArchive = "archive";
inline constexpr std::string_view kPort = "port";
inline constexpr std::string_view kMachine = "machine";
inline constexpr std::string_view kDevice = "device";
inline constexpr std::string_view kSent = "sent";
inline constexpr std::string_view kSha256 = "sha256";
inline constexpr std::string_view kEchoMismatches = "echo_mismatches";
inline constexpr std::string_view kMismatchAt = "mismatch_at";
inline constexpr std::string_view kMismatchSent = "mismatch_sent";
inline constexpr std::string_view kMismatchEcho = "mismatch_echo";
inline constexpr std::string_view kDuration = "duration";
inline constexpr std::string_view kEnd = "end";
inline constexpr std::string_view kReason = "reason";
inline constexpr std::string_view kTransfer = "transfer";
inline constexpr std::string_view kStatus = "status";
}  // namespace log_field

// How a run ended (the end field); a run-time error is "run-time error N" and a
// signal its name, "SIGTERM".
namespace run_end {
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kArchiveNotOpened = "archive not opened";
inline constexpr std::string_view kLineNotOpened = "line not opened";
inline constexpr std::string_view kPortNameError = "port name error";
inline constexpr std::string_view kUsage = "usage";
inline constexpr std::string_view kCtrlC = "ctrl-c";
inline constexpr std::string_view kBreak = "break";
inline constexpr std::string_view kLineLost = "line lost";
inline constexpr std::string_view kNoEndMark = "no end mark";
inline constexpr std::string_view kEnded = "ended";
inline constexpr std::string_view kBackground = "background";
inline constexpr std::string_view kRunTimeError = "run-time error ";
inline constexpr std::string_view kSignal = "SIG";
}  // namespace run_end

// How far the transfer itself got (the transfer field), apart from how the
// program ended: the completion screen reached; archive bytes sent but not
// that; none sent.
namespace transfer {
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kBroken = "broken";
inline constexpr std::string_view kNone = "none";
}  // namespace transfer

// A signal's name as the log's end gives it ("SIGTERM"; "signal N" for one
// without a name).
std::string SignalName(int signal);

// The title: "kavendo PORT ARCHIVE PHASE" ("kavendo MACHINE (PORT) ..." for a
// named port), the archive by its base name; the phases' words.
namespace title_word {
inline constexpr std::string_view kProgram = "kavendo";
inline constexpr std::string_view kWaiting = "waiting for the device";
inline constexpr std::string_view kClosing = "closing handshake";
inline constexpr std::string_view kDone = "done";
inline constexpr std::string_view kBreak = "break at";
inline constexpr std::string_view kNoEndMark = "no end mark (EOT) after";
inline constexpr std::string_view kArchiveNotOpened = "archive not opened";
inline constexpr std::string_view kLineLost = "line lost:";
inline constexpr std::string_view kLineLostKey = "\u2014 a key breaks the run";
inline constexpr std::string_view kLeft = "left";
inline constexpr std::string_view kEchoMismatch = "echo mismatch";
inline constexpr std::string_view kEchoMismatches = "echo mismatches";
inline constexpr std::string_view kEnding = "ending";
}  // namespace title_word

// The archive as the title names it: its base name, escaped.
std::string TitleArchiveName(std::string_view archive);

// The title for `progress`: the archive's base name escaped, the phase, and while
// sending the share sent, the rate so far and the time left at the line's speed
// (each byte and its echo take a frame each).
std::string ProgressTitle(const RunProgress& progress);

// The transfer field's word for a run that got this far.
std::string_view TransferOf(const RunProgress& progress);

// One run's log line, its values unescaped; "" and -1 leave a field out (or
// write "?" for an unknown size).
struct RunLogRecord {
  std::string time;  // IsoLocalTime
  std::string run;   // the run id the run was given, "" for none
  std::string archive;
  std::string port;
  std::string machine;
  std::string device;  // whole, however long: it names the line the run used
  std::int64_t sent = 0;
  std::int64_t size = -1;
  std::string sha256;
  std::int64_t echo_mismatches = 0;
  std::int64_t mismatch_at = -1;
  std::uint8_t mismatch_sent = 0;
  std::uint8_t mismatch_echo = 0;
  std::int64_t duration_micros = 0;
  std::string end;
  std::string reason;  // why the line was lost, with end "line lost"
  std::string_view transfer = transfer::kNone;
  int status = 0;
};

// The line, without its line end.
std::string RunLogText(const RunLogRecord& record);

// The line in at most `most` bytes, for a receiver that cuts longer ones: the
// archive, port, machine, device and reason fields longer than the rest
// leaves room for are cut, between escapes, each to the same length as far as
// they go, and end "…(+N bytes)", N the bytes of the value as RunLogText
// writes it that are left out. The run id, the end, the transfer, the status
// and the sha256 are always whole.
std::string RunLogTextWithin(const RunLogRecord& record, std::size_t most);

// A value as a reader of the line gets it back: escaped, without the quotes.
std::string LoggedText(std::string_view text);

// A log line read back.
struct LogEntry {
  std::string time;
  // Values as written, quotes taken off and \" made ", other escapes kept
  // (they are kavendo's \xNN and \\ for bytes that must not reach a terminal).
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of `name`, "" when the line has none.
  std::string Field(std::string_view name) const;
  bool Has(std::string_view name) const;
};

// Fields are read by name, in their order, so that fields added later show
// without the reader knowing them. nullopt for a line that is not a run's
// (blank, or not NAME=VALUE words).
std::optional<LogEntry> ParseLogLine(std::string_view line);

// A run's line that someone else cut short (a log server's size limit): its
// fields before the cut, the one it cut left out; nullopt for a whole line
// (its last field is the status) and for one that does not start as a run's
// (the time, then the run id or the archive).
std::optional<LogEntry> ParseCutLogLine(std::string_view line);

// The fields every run writes that name the run and say how it ended; the
// others are details a reader may show beside them.
bool IsCommonField(std::string_view name);

}  // namespace pc
