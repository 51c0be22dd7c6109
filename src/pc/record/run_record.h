// What a run leaves outside the 80x25 screen: its progress in the terminal's
// title while it goes on, e.g. "kavendo COM2: demo.640 42% 1.2/2.9 KB 0:03 left"
// ("kavendo mill-3 (COM2:) ..." for a named port), and with KAVENDO_LOG one line
// appended to that file at its end, however it ends (their form: run_format.h).
// The system notes the phases and the bytes; the UART's data
// register tells what went out and what came back, each archive byte's echo
// compared with it. The title follows at most a few times a second, so the
// byte loop never waits for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/record/run_format.h"

namespace pc {

struct TextFile;

// The run begins: its clock starts, and its log line is written at every end.
void StartRunRecord();
// How the run ended, where its phase and status do not tell ("completed").
void NoteRunEnd(std::string_view how);
// The run's outcome is known (its closing text follows): its log lines are
// written now, ended with `status`, while the process is still there for the
// system log to read its sender; not again at the end.
void WriteRunRecordNow(int status);
// The log line for the run as it stands, ended with `status`, at `wall` (seconds
// since the epoch); `signal` when a signal ends it.
std::string RunLogLine(std::int64_t wall, int status, int signal);
// Its fields, for a receiver that takes only so many bytes.
RunLogRecord RunRecordAt(std::int64_t wall, int status, int signal);

// The archive and port of the run, once they are formed; the port's machine
// name comes from the settings.
void NoteRunNames(std::string_view archive_path, std::string_view port_name);
// The archive file is open: its bytes through the first EOT (the whole file
// without one) are the whole to send.
void NoteArchiveFile(const TextFile& file);
void NoteRunPhase(RunPhase phase);
// The closing text is shown: the title says the run is ending, waiting for
// nothing; the phase, and so the log's end, stay as they are.
void NoteRunEnding();
// One archive byte went out.
void NoteArchiveByteSent();
// The speed and bits per frame the UART set up (its line-speed hook, from the
// run's start).
void NoteLineSpeed(std::uint32_t baud, int frame_bits);
// The UART's data register: a byte given to the transmitter (as the system
// wrote it, and as the line carries it in its word length), and a received
// byte the system took. While sending, the first is an archive byte and the
// second its echo.
void NoteTransmitterByte(std::uint8_t written, std::uint8_t on_line);
void NoteReceivedByteTaken(std::uint8_t byte);
// The host line is gone: the title says so at once, and a run that then ends
// by the operator's break is logged as "line lost" with the reason.
void NoteLineLost(std::string_view reason);

const RunProgress& TheRunProgress();

}  // namespace pc
