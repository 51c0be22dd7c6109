// Real faults on a real terminal, standard output sent to a file: a failed
// archive read and a failed info file read each end the run with one error line
// there and its number as the exit status; a terminal that hangs up while it is
// written to ends it as SIGHUP, with no such line. That every other end writes
// nothing there is in every_end_test.cpp.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace ktest {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Reading a process's own memory at offset 0 fails with EIO: unmapped.
constexpr char kUnreadable[] = "/proc/self/mem";

bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// `out` is exactly "Turbo runtime error N (text) at SSSS:OOOO." CR LF; the
// address goes to `address` ("SSSS:OOOO").
::testing::AssertionResult IsOneErrorLine(const std::string& out, int number,
                                          const std::string& text, std::string* address = nullptr) {
  const std::string head = "Turbo runtime error " + std::to_string(number) + " (" + text + ") at ";
  const std::string tail = ".\r\n";
  auto failure = [&](const char* why) {
    return ::testing::AssertionFailure() << why << "; standard output was \"" << out << "\"";
  };
  if (out.rfind(head, 0) != 0) return failure("not the expected start");
  if (out.size() != head.size() + 9 + tail.size()) return failure("not one line of that length");
  const std::string where = out.substr(head.size(), 9);
  for (std::size_t i = 0; i < where.size(); ++i) {
    if (i == 4 ? where[i] != ':' : !IsUpperHex(where[i]))
      return failure("the address is not two groups of four upper-case hex digits");
  }
  if (out.compare(head.size() + 9, std::string::npos, tail) != 0)
    return failure("not ended by a full stop, CR and LF alone");
  if (address != nullptr) *address = where;
  return ::testing::AssertionSuccess();
}

// The system call the process is in; -1 while it runs, or when the kernel does
// not tell.
long CurrentSyscall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return in >> number ? number : -1;
}

// Whether the process is held by a terminal that takes no more output: each of a
// few samples over a quarter of a second finds it in the write or in the poll
// for the terminal to take output again (the line's waits use ppoll).
bool BlockedOnTerminal(pid_t pid) {
  for (int i = 0; i < 5; ++i) {
    const long call = CurrentSyscall(pid);
    if (call != SYS_write && call != SYS_poll) return false;
    std::this_thread::sleep_for(milliseconds(60));
  }
  return true;
}

// The function and source line addr2line gives for a printed address, which is
// the return address behind the test that failed.
std::optional<std::string> FunctionAt(const std::string& address) {
  const unsigned long segment = std::stoul(address.substr(0, 4), nullptr, 16);
  const unsigned long offset = std::stoul(address.substr(5, 4), nullptr, 16);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", ((segment << 16) | offset) - 1);
  const std::string command =
      std::string("addr2line -f -C -e '") + KAVENDO_BINARY + "' " + hex + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  if (pclose(pipe) != 0) return std::nullopt;
  return text;
}

bool HaveAddr2line() {
  return std::system("command -v addr2line >/dev/null 2>&1") == 0;
}

class RunTimeErrors : public ::testing::Test {
 protected:
  // Standard output goes to a file of its own; the screen still reaches the pty.
  PtyOptions Kavendo(std::vector<std::string> args, const std::string& line = "") {
    PtyOptions options = KavendoRun(dir_, std::move(args));
    if (!line.empty()) options.env["KAVENDO_COM2"] = line;
    options.stdout_file = stdout_path_;
    return options;
  }
  std::string StandardOutput() const { return ReadWholeFile(stdout_path_); }

  // Uploads an archive that cannot be read; returns the run's standard output.
  std::string RunUnreadableArchive() {
    DeviceProcess device(KAVENDO_DEVICE_BINARY);
    PtyProcess run(Kavendo({kUnreadable, "com2:"}, device.LinePath()));
    const auto status = run.WaitExit();
    EXPECT_EQ(status, ExitStatus::Code(100)) << run.Screen().Dump();
    return StandardOutput();
  }

  TempDir dir_;
  std::string stdout_path_ = dir_.Str() + "/stdout";
};

TEST_F(RunTimeErrors, ArchiveReadFailsAfterTheStartHandshake) {
  const std::string transcript = dir_.Str() + "/transcript";
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--transcript", transcript});
  PtyProcess run(Kavendo({kUnreadable, "com2:"}, device.LinePath()));
  const auto status = run.WaitExit();
  ASSERT_TRUE(status.has_value()) << run.Screen().Dump();
  EXPECT_EQ(*status, ExitStatus::Code(100));
  EXPECT_TRUE(IsOneErrorLine(StandardOutput(), 100, "Disk read error"));

  // The read came after DC2: the device saw DLE, sent DC2 and got its echo.
  ASSERT_TRUE(device.WaitExit().has_value());
  const std::string log = ReadWholeFile(transcript);
  EXPECT_NE(log.find("< 10\n"), std::string::npos) << log;
  EXPECT_NE(log.find("> 12\n"), std::string::npos) << log;
  EXPECT_NE(log.find("< 12\n"), std::string::npos) << log;

  // The loading screen is left standing; the terminal is still given back.
  const VtScreen& s = run.Screen();
  EXPECT_TRUE(ShowsLoadingFrame(s, kUnreadable)) << s.Dump();
  EXPECT_TRUE(TerminalGivenBack(run));
}

// With standard output on the terminal the line stands where the cursor stood,
// inside the frame, and the shell goes on below the frame, not over it.
TEST_F(RunTimeErrors, ALineOnTheTerminalLeavesTheFrameAndThePromptBelowIt) {
  DeviceProcess device(KAVENDO_DEVICE_BINARY);
  PtyOptions options = Kavendo({kUnreadable, "com2:"}, device.LinePath());
  options.stdout_file.clear();
  options.rows = 30;
  PtyProcess run(options);
  const auto status = run.WaitExit();
  ASSERT_TRUE(status.has_value()) << run.Screen().Dump();
  EXPECT_EQ(*status, ExitStatus::Code(100));
  const VtScreen& s = run.Screen();
  EXPECT_EQ(s.RowTrimmed(2).find("║Turbo runtime error 100 (Disk read error) at "), 0u) << s.Dump();
  EXPECT_EQ(s.RowText(1, 1, 1), "╔") << s.Dump();
  EXPECT_EQ(s.RowTrimmed(25).rfind(" Betöltés : " + std::string(kUnreadable), 0), 0u) << s.Dump();
  EXPECT_EQ(s.CursorRow(), 26) << s.Dump();
  EXPECT_EQ(s.CursorCol(), 1);
  EXPECT_TRUE(TerminalGivenBack(run));
}

TEST_F(RunTimeErrors, TheSameFailurePrintsTheSameAddressInsideTheUpload) {
  std::string first, second;
  ASSERT_TRUE(IsOneErrorLine(RunUnreadableArchive(), 100, "Disk read error", &first));
  ASSERT_TRUE(IsOneErrorLine(RunUnreadableArchive(), 100, "Disk read error", &second));
  EXPECT_EQ(first, second);

  if (!HaveAddr2line()) GTEST_SKIP() << "addr2line is not installed";
  const auto where = FunctionAt(first);
  ASSERT_TRUE(where.has_value());
  EXPECT_EQ(where->rfind("UploadArchive", 0), 0u) << *where;
  EXPECT_NE(where->find("upload.cpp:"), std::string::npos) << *where;
}

TEST_F(RunTimeErrors, InfoFileReadFailsAfterACompletedUpload) {
  dir_.WriteFile("x.640", "hello\r\n\x04");
  dir_.MakeDir("pelm/info");
  std::filesystem::create_symlink(kUnreadable, dir_.Path() / "pelm/info/x.inf");
  DeviceProcess device(KAVENDO_DEVICE_BINARY);
  PtyProcess run(Kavendo({"x.640", "com2:"}, device.LinePath()));
  ASSERT_TRUE(run.WaitFor(ShowsCompletion)) << run.Screen().Dump();
  run.Send(" ");

  const auto status = run.WaitExit();
  ASSERT_TRUE(status.has_value()) << run.Screen().Dump();
  EXPECT_EQ(*status, ExitStatus::Code(100));
  std::string address;
  EXPECT_TRUE(IsOneErrorLine(StandardOutput(), 100, "Disk read error", &address));
  EXPECT_TRUE(ShowsLoadingFrame(run.Screen(), "x.640")) << run.Screen().Dump();
  EXPECT_TRUE(TerminalGivenBack(run));

  if (address.empty() || !HaveAddr2line()) return;
  const auto where = FunctionAt(address);
  ASSERT_TRUE(where.has_value());
  EXPECT_NE(where->find("info_viewer.cpp:"), std::string::npos) << *where;
}

// The terminal hangs up while the program is stuck writing an echo to it (the
// test has stopped reading, so the terminal's buffer is full): the failed write
// is the end of the terminal, and the run ends as a hang-up signal ends it, not
// with the run-time error of a failed write.
TEST_F(RunTimeErrors, AHangUpDuringAConsoleWriteEndsAsSighup) {
  // Lines that differ, so that every scroll of the window has cells to send.
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string archive;
  for (std::size_t i = 0; i < 4000; ++i)
    archive += text.substr(i % text.size()) + text.substr(0, i % text.size()) + "\r\n";
  dir_.WriteFile("long.640", archive + "\x04");
  DeviceProcess device(KAVENDO_DEVICE_BINARY);
  PtyProcess run(Kavendo({"long.640", "com2:"}, device.LinePath()));
  ASSERT_TRUE(run.WaitForText(2, 2, "0123456789")) << run.Screen().Dump();

  if (CurrentSyscall(getpid()) < 0) GTEST_SKIP() << "/proc/PID/syscall is not available";
  const auto deadline = Clock::now() + kDefaultTimeout;
  bool blocked = false;
  while (!blocked && Clock::now() < deadline && run.Running()) {
    blocked = BlockedOnTerminal(run.Pid());
    if (!blocked) std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(blocked) << "the program never blocked writing to its terminal";
  run.CloseTerminal();

  const auto status = run.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Signal(SIGHUP));
  EXPECT_EQ(StandardOutput(), "") << "a run-time error line";
}

}  // namespace
}  // namespace ktest
