#include "serial/upload.h"

#include "pc/dos/io_result.h"
#include "pc/record/run_record.h"
#include "screen/closing_text.h"
#include "screen/console_ops.h"
#include "screen/cursor_shape.h"
#include "screen/info_viewer.h"
#include "screen/screen_areas.h"
#include "screen/sound_cues.h"
#include "serial/operator_break.h"
#include "serial/uart_port.h"
#include "shared/names.h"

pc::TextFile ArchiveFile;

namespace {

constexpr std::uint8_t kDLE = 0x10;
constexpr std::uint8_t kDC2 = 0x12;
constexpr std::uint8_t kEOT = 0x04;
constexpr std::uint8_t kESC = 0x1B;
constexpr std::uint8_t kCtrlZ = 0x1A;

// The protocol's fixed waits: before each handshake echo, and between the echo
// of EOT and the closing DLE.
constexpr std::uint16_t kEchoDelayMs = 10;
constexpr std::uint16_t kClosingDelayMs = 10;

void ShowOpenFailure() {
  MoveCursor(30, 12);
  PutText(" megnyit\xA0si hiba !!!");  // " megnyitási hiba !!!"
  NewLine();
  PutText(ArchivePath);
  NewLine();
  ReadKeyChar();
  ClearInnerArea();
  RestoreCursor();
  pc::NoteRunEnd(pc::run_end::kArchiveNotOpened);
  pc::WriteRunRecordNow(1);
  ShowClosingText();
  DelayMs(kClosingTextPauseMs);
}

}  // namespace

void WaitForByte() {
  for (;;) {
    if (PortRead(UartPort.LineStatus) == ReadyStatus) break;
    if (KeyWaiting()) break;
  }
  if (KeyWaiting()) OperatorBreak();
}

void EchoDeviceBytes(std::uint8_t end_byte) {
  for (;;) {
    WaitForByte();
    std::uint8_t b = PortRead(UartPort.DataIn);
    DelayMs(kEchoDelayMs);
    PortWrite(UartPort.DataOut, b);
    if (b == end_byte || KeyWaiting()) return;
  }
}

bool UploadArchive() {
  // Opening
  pc::OpenForReading(ArchiveFile, ArchivePath);
  if (pc::IoResult() != 0) {
    pc::NoteRunPhase(pc::RunPhase::kArchiveNotOpened);
    ShowOpenFailure();
    return false;
  }
  pc::NoteArchiveFile(ArchiveFile);
  pc::NoteRunPhase(pc::RunPhase::kWaitingForDevice);

  // Start handshake
  PortWrite(UartPort.ModemControl, 0x02);  // RTS on, DTR off
  PortWrite(UartPort.DataOut, kDLE);
  EchoDeviceBytes(kDC2);
  if (KeyWaiting()) OperatorBreak();

  // Sending phase
  pc::NoteRunPhase(pc::RunPhase::kSending);
  bool eot_sent = false;
  for (;;) {
    std::uint8_t c = pc::ReadByte(ArchiveFile);
    pc::CheckIo();
    // A key while the read waited for a stalled file breaks as one on the line does.
    if (ArchiveFile.stopped_by_key) OperatorBreak();
    if (c == kCtrlZ && ArchiveFile.at_end && !eot_sent) ArchiveWithoutEndMark();
    PortWrite(UartPort.DataOut, c);
    pc::NoteArchiveByteSent();
    WaitForByte();
    std::uint8_t e = PortRead(UartPort.DataIn);
    PutChar(e);
    if (c == kEOT) eot_sent = true;
    if (c == kEOT && !KeyWaiting()) break;
  }

  // Closing handshake
  pc::NoteRunPhase(pc::RunPhase::kClosing);
  DelayMs(kClosingDelayMs);
  PortWrite(UartPort.DataOut, kDLE);
  EchoDeviceBytes(kESC);

  // Completion
  pc::CloseFile(ArchiveFile);
  pc::IoResult();  // a failed close is ignored
  pc::NoteRunPhase(pc::RunPhase::kDone);
  SuccessChime();
  ClearInnerArea();
  MoveCursor(26, 12);
  PutText("  OK! , nyomjon space-t !");
  WaitForKeyChar(32);
  PortWrite(UartPort.ModemControl, 0x00);  // modem outputs off
  ClearInnerArea();
  ShowInfoFile();
  RestoreCursor();
  return true;
}
