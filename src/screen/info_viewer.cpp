/*
 * Shows the info file that goes with the uploaded archive, or a failure screen when it cannot be
 * opened, and holds either until its key arrives. InfoFile is shared between the steps:
 * OpenInfoFile must have succeeded before ShowInfoLines reads from it and closes it.
 */
#include "screen/info_viewer.h"

#include "pc/dos/dos_files.h"
#include "pc/dos/io_result.h"
#include "pc/dos/short_string.h"
#include "pc/record/run_record.h"
#include "screen/closing_text.h"
#include "screen/console_ops.h"
#include "screen/cursor_shape.h"
#include "screen/screen_areas.h"
#include "shared/names.h"

namespace {

constexpr std::uint8_t kEsc = 27;
constexpr std::uint8_t kSpace = 32;
constexpr int kLightGreen = 10;
constexpr int kInfoLines = 23;

pc::TextFile InfoFile;

}  // namespace

bool OpenInfoFile() {
  pc::ShortString info_path = "c:\\pelm\\info\\";
  pc::AppendCut(info_path, InfoFileName);
  pc::OpenForReading(InfoFile, info_path);
  return pc::IoResult() == 0;
}

void ShowInfoLines() {
  SetForeground(kLightGreen);
  MoveCursor(1, 6);
  // Always 23 lines: past the end of the file the reads give empty lines.
  for (int i = 0; i < kInfoLines; ++i) {
    pc::ShortString line = pc::ReadLine(InfoFile);
    pc::CheckIo();
    PutText(line);
    NewLine();
  }
  // Closed before ShowInfoFile starts waiting for ESC, so the file is not held open while the
  // operator reads.
  pc::CloseFile(InfoFile);
  pc::CheckIo();
}

void ShowInfoFailure() {
  ClearInnerArea();
  MoveCursor(16, 8);
  PutTextUnchecked("\"");
  PutTextUnchecked(InfoFileName);
  // "\" nevü info-file megsérült,vagy nem létezik."
  PutTextUnchecked("\" nev\x81 info-file megs\x82r\x81lt,vagy nem l\x82tezik.");
  pc::CheckIo();
  MoveCursor(30, 10);
  // "Kérek egy space-t !"
  PutText("K\x82rek egy space-t !");
}

void ShowInfoFile() {
  if (OpenInfoFile()) {
    ShowInfoLines();
    WaitForKeyChar(kEsc);
    ClearInnerArea();
    RestoreCursor();
    return;
  }
  ShowInfoFailure();
  WaitForKeyChar(kSpace);
  ClearInnerArea();
  RestoreCursor();
  // A missing info file does not spoil the run: the upload has already finished, so it is recorded
  // as completed, with 0.
  pc::NoteRunEnd(pc::run_end::kCompleted);
  pc::WriteRunRecordNow(0);
  ShowClosingText();
  DelayMs(kClosingTextPauseMs);
}
