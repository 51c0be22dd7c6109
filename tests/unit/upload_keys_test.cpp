// A key that is waiting the moment the echo of EOT has been read: one more byte
// of the file goes out before the break. The window is microseconds wide, so
// the key is put in the buffer from the port trace at exactly that read, with
// the device played from the same trace on a pseudo-terminal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "headless_console.h"
#include "pc/console.h"
#include "pc/dos/dos_errors.h"
#include "pc/dos/process_exit.h"
#include "pc/keyboard/keyboard.h"
#include "pc/settings.h"
#include "pc/uart/io_ports.h"
#include "pty_pair.h"
#include "screen/console_ops.h"
#include "serial/uart_port.h"
#include "serial/upload.h"
#include "shared/names.h"
#include "temp_files.h"

namespace {

constexpr std::uint16_t kCom2Data = 0x2F8;

// The device's side, driven by the system's own register accesses: DC2 after
// DLE, every archive byte echoed; the read that takes the echo of EOT finds a
// key typed, after which the device stays silent.
ktest::PtyPair* device_line = nullptr;
enum class Phase { kAwaitDle, kAwaitDc2Echo, kSending, kKeyTyped } phase = Phase::kAwaitDle;

void DeviceSends(std::uint8_t byte) {
  device_line->Write(std::string(1, static_cast<char>(byte)));
}

void PlayDevice(bool write, std::uint16_t port, std::uint8_t value) {
  if (port != kCom2Data) return;
  if (write && phase == Phase::kAwaitDle && value == 0x10) {
    DeviceSends(0x12);
    phase = Phase::kAwaitDc2Echo;
  } else if (write && phase == Phase::kAwaitDc2Echo && value == 0x12) {
    phase = Phase::kSending;
  } else if (write && phase == Phase::kSending) {
    DeviceSends(value);
  } else if (!write && phase == Phase::kSending && value == 0x04) {
    pc::KeyboardInject({'k', 0x25});
    phase = Phase::kKeyTyped;
  }
}

// At the end of the process: what reached the line, and the break's message.
void ReportLine() {
  std::string report = "line:";
  for (unsigned char byte : device_line->Received()) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", byte);
    report += hex;
  }
  report += "; row 2 \"";
  for (int column = 2; column <= 21; ++column)
    report.push_back(static_cast<char>(pc::Screen().At(column, 2).ch));
  std::fprintf(stderr, "%s\"\n", report.c_str());
}

class UploadKeysDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { ktest::StartHeadlessConsole(); }

  // Runs the upload of `archive` to a device played as above; never returns.
  void Upload(const std::string& archive) {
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

// Without a terminal the break's wait for Space reads an empty keyboard, which
// is run-time error 100: here the observable end of the break. Nothing else on
// this path reads a key, and the report shows the break's message was written.
TEST_F(UploadKeysDeathTest, KeyAfterTheEchoOfEotSendsTheNextByteThenBreaks) {
  struct Case {
    const char* archive;
    const char* line;
  };
  for (const Case c : {Case{"A\x04"
                            "B-never",
                            "10 12 41 04 42"},
                       Case{"A\x04", "10 12 41 04 1A"}}) {
    EXPECT_EXIT(Upload(c.archive), ::testing::ExitedWithCode(pc::kDosDiskReadError),
                std::string("line: ") + c.line + "; row 2 \" break - press space\"")
        << c.line;
  }
}

}  // namespace
