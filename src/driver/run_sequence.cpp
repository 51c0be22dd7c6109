#include "driver/run_sequence.h"

#include <string>

#include "driver/title_text.h"
#include "errors/error_reporter.h"
#include "pc/com_ports.h"
#include "pc/console.h"
#include "pc/dos/dos_command_line.h"
#include "pc/process/process_exit.h"
#include "pc/record/run_record.h"
#include "screen/closing_text.h"
#include "screen/console_ops.h"
#include "screen/cursor_shape.h"
#include "screen/screen_areas.h"
#include "serial/uart_port.h"
#include "serial/upload.h"
#include "shared/banners.h"
#include "shared/names.h"

namespace {

void StartUp() {
  pc::ConsoleStart();
  InstallErrorReporter();
  pc::StartRunRecord();
  ClearWindow();
  PrepareTitleText();
  HideCursor();
  SetBackground(0);
  SetForeground(7);
}

[[noreturn]] void ShowUsageScreen() {
  ClearFullScreen();
  NewLine();
  PutText(" missing or wrong parameters ...");
  NewLine();
  PutText(" usage: kavendo.exe <archiv-name> <com-port>");
  NewLine();
  PutText(" example : kavendo anything.640 com2:");
  NewLine();
  NewLine();
  PutText(" continue : enter");
  NewLine();
  WaitEnter();
  ClearWindow();
  pc::NoteRunEnd(pc::run_end::kUsage);
  pc::WriteRunRecordNow(1);
  ShowClosingText();
  DelayMs(kClosingTextPauseMs);
  RestoreCursor();
  pc::Halt(1);
}

[[noreturn]] void ShowPortNameErrorScreen() {
  PutText(" hib\xA0s Com - param\x82ter !");  // " hibás Com - paraméter !"
  NewLine();
  // " ellenörizd a commandered .ext beállításait"
  PutText(" ellen\x94rizd a commandered .ext be\xA0ll\xA1t\xA0sait");
  NewLine();
  PutText(
      " \x82s pr\xA2"
      "b\xA0ld \xA3jra ...");  // " és próbáld újra ..."
  NewLine();
  PutText(
      " tov\xA0"
      "bb : \"ENTER\" ");  // " tovább : "ENTER" "
  NewLine();
  WaitEnter();
  ClearInnerArea();
  RestoreCursor();
  // Nothing was uploaded; the status says so to whoever started the run.
  pc::NoteRunEnd(pc::run_end::kPortNameError);
  pc::WriteRunRecordNow(1);
  ShowClosingText();
  DelayMs(kClosingTextPauseMs);
  pc::Halt(1);
}

// A line that cannot be opened is known before the loading screen: rather than
// wait on a port that is not there, the run ends with the reason and nothing sent.
[[noreturn]] void EndOnUnusableLine(const std::string& why) {
  RestoreCursor();
  pc::NoteRunEnd(pc::run_end::kLineNotOpened);
  pc::DeferExitMessage(why);
  pc::Halt(1);
}

bool IsPortName(const pc::ShortString& name) {
  for (const pc::ComPort& port : pc::kComPorts)
    if (name == port.port_name) return true;
  return false;
}

}  // namespace

void RunKavendo() {
  StartUp();

  pc::ShortString first = pc::ParamStr(1);
  pc::ShortString second = pc::ParamStr(2);
  if (first.empty()) ShowUsageScreen();
  if (second.empty()) ShowUsageScreen();
  FormArchivePath(first);
  FormComPortName(second);
  pc::NoteRunNames(ArchivePath, ComPortName);
  ClearInnerArea();
  if (!IsPortName(ComPortName)) ShowPortNameErrorScreen();
  if (const std::string why = OpenPortLine(); !why.empty()) EndOnUnusableLine(why);

  SetUpUart();
  FormInfoFileName();
  ShowLoadingScreen();
  SetWindow(2, 2, 79, 23);
  SetForeground(10);
  SetBackground(0);
  PortWrite(UartPort.ModemControl, 0x00);
  const bool uploaded = UploadArchive();

  // An archive that could not be opened was not uploaded: a script must not
  // take that for success.
  pc::NoteRunEnd(uploaded ? pc::run_end::kCompleted : pc::run_end::kArchiveNotOpened);
  pc::WriteRunRecordNow(uploaded ? 0 : 1);
  ClearFullScreen();
  ShowClosingText();
  DelayMs(kClosingTextPauseMs);
  RestoreCursor();
  pc::Halt(uploaded ? 0 : 1);
}
