/*
 * Ends the run early, either on a key press or because the archive ran out before its EOT. Both
 * entry points note their phase and pass a message to Stop, which leaves through EndAfterSpace;
 * the process halts there with 1, so callers never resume.
 */
#include "serial/operator_break.h"

#include "pc/dos/io_result.h"
#include "pc/process/process_exit.h"
#include "pc/record/run_record.h"
#include "screen/closing_text.h"
#include "screen/console_ops.h"
#include "screen/cursor_shape.h"
#include "screen/screen_areas.h"
#include "screen/sound_cues.h"
#include "serial/uart_port.h"
#include "serial/upload.h"

namespace {

// From the operator's Space on: file closed, modem outputs off, closing text.
[[noreturn]] void EndAfterSpace() {
  WaitForKeyChar(32);
  pc::CloseFile(ArchiveFile);
  pc::IoResult();  // a failed close is ignored
  PortWrite(UartPort.ModemControl, 0x00);
  pc::WriteRunRecordNow(1);
  ShowClosingText();
  DelayMs(kClosingTextPauseMs);
  RestoreCursor();
  DrainKeyboard();
  pc::Halt(1);
}

[[noreturn]] void Stop(const char* message) {
  ClearInnerArea();
  BreakChime();
  BreakChime();
  BreakChime();
  // The key that caused the break may still be waiting; if it was Space, it would answer the
  // prompt at once.
  DrainKeyboard();
  PutText(message);
  DelayMs(500);
  EndAfterSpace();
}

}  // namespace

void OperatorBreak() {
  pc::NoteRunPhase(pc::RunPhase::kBreak);
  Stop(" break - press space");
}

void ArchiveWithoutEndMark() {
  pc::NoteRunPhase(pc::RunPhase::kNoEndMark);
  Stop(" no end mark (EOT) in archive - press space");
}
