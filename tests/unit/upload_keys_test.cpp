// A key that is waiting the moment the echo of EOT has been read: one more byte
// of the file goes out before the break. The window is microseconds wide, so
// the key is put in the buffer from the port trace at exactly that read, with
// the device played from the same trace on a pseudo-terminal. The same trace
// records the modem control writes among the bytes sent: a line whose DTR goes
// up can reset the device.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "headless_console.h"
#include "pc/console.h"
#include "pc/dos/dos_errors.h"
#include "pc/keyboard/keyboard.h"
#include "pc/process/process_exit.h"
#include "pc/settings.h"
#include "pc/uart/io_ports.h"
#include "pty_pair.h"
#include "screen/console_ops.h"
#include "screen_model.h"
#include "serial/uart_port.h"
#include "serial/upload.h"
#include "shared/names.h"
#include "temp_files.h"

namespace {

constexpr std::uint16_t kCom2Data = 0x2F8;
constexpr std::uint16_t kCom2ModemControl = 0x2FC;

// The device's side, driven by the system's own register accesses: DC2 after
// DLE, every archive byte echoed. With key_at_eot, the read that takes the echo
// of EOT finds a key typed and the device stays silent; else ESC answers the
// closing DLE, and Space and ESC are typed once ESC has been echoed.
ktest::PtyPair* device_line = nullptr;
bool key_at_eot = true;
enum class Phase {
  kAwaitDle,
  kAwaitDc2Echo,
  kSending,
  kClosing,
  kAwaitEscEcho,
  kDone
} phase = Phase::kAwaitDle;
std::string port_writes;  // "M02 10 12 ...": modem control and data writes in order

void DeviceSends(std::uint8_t byte) {
  device_line->Write(std::string(1, static_cast<char>(byte)));
}

void PlayDevice(bool write, std::uint16_t port, std::uint8_t value) {
  if (write && (port == kCom2Data || port == kCom2ModemControl)) {
    char hex[5];
    std::snprintf(hex, sizeof hex, " %s%02X", port == kCom2Data ? "" : "M", value);
    port_writes += hex;
  }
  if (port != kCom2Data) return;
  if (write && phase == Phase::kAwaitDle && value == 0x10) {
    DeviceSends(0x12);
    phase = Phase::kAwaitDc2Echo;
  } else if (write && phase == Phase::kAwaitDc2Echo && value == 0x12) {
    phase = Phase::kSending;
  } else if (write && phase == Phase::kSending) {
    DeviceSends(value);
  } else if (!write && phase == Phase::kSending && value == 0x04) {
    if (key_at_eot) {
      pc::KeyboardInject({'k', 0x25});
      phase = Phase::kDone;
    } else {
      phase = Phase::kClosing;
    }
  } else if (write && phase == Phase::kClosing && value == 0x10) {
    DeviceSends(0x1B);
    phase = Phase::kAwaitEscEcho;
  } else if (write && phase == Phase::kAwaitEscEcho && value == 0x1B) {
    pc::KeyboardInject({' ', 0x39});
    phase = Phase::kDone;
  }
}

// The break's 500 ms pause comes after it has emptied the keyboard: the Space
// that answers it is typed then.
bool SpaceDuringTheBreakPause(std::uint16_t ms) {
  if (ms == 500) pc::KeyboardInject({' ', 0x39});
  return false;
}

// At the end of the process: what reached the line, and the break's message.
void ReportLine() {
  std::string report = "writes:" + port_writes + "; line:";
  for (unsigned char byte : device_line->Received()) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", byte);
    report += hex;
  }
  report += "; row 2 \"" + ktest::ModelRow(pc::Screen(), 2, 2, 21);
  std::fprintf(stderr, "%s\"\n", report.c_str());
}

class UploadKeysDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { ktest::StartHeadlessConsole(); }

  // Runs the upload of `archive` to a device played as above; never returns.
  void Upload(const std::string& archive, bool key_at_eot_read) {
    key_at_eot = key_at_eot_read;
    if (key_at_eot_read) {  // in the console's place: this process ends in the upload
      pc::SetDelayHook(nullptr);
      pc::SetDelayHook(SpaceDuringTheBreakPause);
    }
    const std::string path = dir_.WriteFile("x.640", archive).string();
    // Never freed: the process ends inside the upload.
    device_line = new ktest::PtyPair;
    setenv("KAVENDO_COM2", device_line->SlavePath().c_str(), 1);
    pc::RereadSettings();
    pc::ReleaseComPorts();
    pc::KeyboardClear();

    ComPortName = "COM2:";
    ArchivePath = path;
    SetUpUart();
    SetWindow(2, 2, 79, 23);
    SetForeground(10);
    SetBackground(0);
    PortWrite(UartPort.ModemControl, 0x00);
    pc::SetPortTrace(PlayDevice);
    pc::AtPlatformExit(ReportLine);
    UploadArchive();
    _exit(91);
  }

  ktest::TempDir dir_;
};

// Without a terminal a wait for Space that finds the keyboard empty is run-time
// error 100: here the observable end of the completed run, at the info screen's
// wait (no info file is named). The break ends with its own code 1.
TEST_F(UploadKeysDeathTest, PortWritesOfTheBreakAtTheEchoOfEotAndOfACompletedRun) {
  struct Case {
    const char* archive;
    bool key_at_eot;
    int code;
    const char* report;
  };
  const Case cases[] = {
      // The key waiting at the echo of EOT sends the next byte of the file (1Ah at
      // its end), then the break: RTS off only after its Space.
      {"A\x04"
       "B-never",
       true, 1,
       "writes: M02 10 12 41 04 42 M00; line: 10 12 41 04 42; row 2 \" break - press space\""},
      {"A\x04", true, 1,
       "writes: M02 10 12 41 04 1A M00; line: 10 12 41 04 1A; row 2 \" break - press space\""},
      // RTS goes off after the completion screen's Space.
      {"A\x04", false, pc::kDosDiskReadError,
       "writes: M02 10 12 41 04 10 1B M00; line: 10 12 41 04 10 1B; row 2 \""},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(Upload(c.archive, c.key_at_eot), ::testing::ExitedWithCode(c.code), c.report)
        << c.report;
  }
}

}  // namespace
