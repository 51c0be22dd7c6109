// The simulated device against a hand-played system side on its pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "device_process.h"
#include "pty_pair.h"
#include "temp_files.h"

namespace {

// Each test starts the device program, opens the terminal path it offers and plays the system by
// hand, one byte at a time. A full session goes DLE, answered by DC2, which the system returns;
// then archive bytes, each echoed, up to EOT; then DLE, answered by ESC, which the system returns.
// The device object comes first because its path is what the system side opens. What the device
// leaves behind, its exit status, files and printed lines, is checked once the line has been
// played.
constexpr std::uint8_t kEot = 0x04, kDle = 0x10, kDc2 = 0x12, kEsc = 0x1B;

class SystemSide {
 public:
  // Raw mode keeps the terminal layer from echoing bytes itself, changing carriage returns or
  // holding input back until a line is complete. A failed open leaves fd_ at -1, so callers check
  // Ok() first.
  explicit SystemSide(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ >= 0) ktest::MakeRaw(fd_);
  }
  ~SystemSide() { Close(); }
  bool Ok() const { return fd_ >= 0; }
  // Resetting fd_ makes a second call harmless: tests close early to hang up, and the destructor
  // calls this again.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // A failed assertion here returns from Send alone; the calling test goes on.
  void Send(std::uint8_t byte) { ASSERT_EQ(write(fd_, &byte, 1), 1); }
  // The next byte from the device, or -1 when none comes within wait_ms.
  int Next(int wait_ms = 5000) {
    pollfd p{fd_, POLLIN, 0};
    std::uint8_t byte = 0;
    // Timeout, poll error and failed read all give -1, which no byte can equal since byte is
    // unsigned (0 to 255).
    if (poll(&p, 1, wait_ms) <= 0 || read(fd_, &byte, 1) != 1) return -1;
    return byte;
  }
  // Sends byte and returns what came back.
  int Exchange(std::uint8_t byte) {
    Send(byte);
    return Next();
  }

 private:
  int fd_ = -1;
};

// Drops the first field, which varies from run to run, and joins the other two: "<" and "10"
// become "<10".
std::vector<std::string> TranscriptEntries(const std::string& text) {
  std::vector<std::string> entries;
  std::istringstream lines(text);
  std::string micros, direction, hex;
  while (lines >> micros >> direction >> hex) entries.push_back(direction + hex);
  return entries;
}

TEST(DeviceSessionTest, PlaysBothHandshakesAndRecordsTheArchive) {
  ktest::TempDir dir;
  const std::string transcript = dir.Str() + "/transcript.txt";
  const std::string output = dir.Str() + "/received";
  ktest::DeviceProcess device(
      KAVENDO_DEVICE_BINARY,
      {"--before-dc2", "41,C2", "--before-esc=43", "--transcript", transcript, "--output", output});
  SystemSide system(device.LinePath());
  ASSERT_TRUE(system.Ok());

  EXPECT_EQ(system.Exchange(kDle), 0x41);
  // The system's echo of 0xC2 arrives with seven bits, as on the real line.
  EXPECT_EQ(system.Exchange(0x41), 0xC2);
  // 0xC2 without its top bit is 0x42, and the device must take that as the echo before it offers
  // DC2.
  EXPECT_EQ(system.Exchange(0x42), kDc2);
  // Sent without waiting for a reply: the device answers DC2 with nothing, and Exchange would sit
  // out its full timeout.
  system.Send(kDc2);
  for (const std::uint8_t c : {std::uint8_t{'h'}, std::uint8_t{'\r'}, std::uint8_t{0x7F}, kEot})
    EXPECT_EQ(system.Exchange(c), c);
  EXPECT_EQ(system.Exchange(kDle), 0x43);
  EXPECT_EQ(system.Exchange(0x43), kEsc);
  system.Send(kEsc);

  const auto status = device.WaitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ktest::ExitStatus::Code(0));
  EXPECT_EQ(ktest::ReadWholeFile(output), std::string("h\r\x7F\x04"));
  // "<" marks what the device received and ">" what it sent.
  const std::vector<std::string> expected = {"<10", ">41", "<41", ">C2", "<42", ">12", "<12",
                                             "<68", ">68", "<0D", ">0D", "<7F", ">7F", "<04",
                                             ">04", "<10", ">43", "<43", ">1B", "<1B"};
  EXPECT_EQ(TranscriptEntries(ktest::ReadWholeFile(transcript)), expected);
}

TEST(DeviceSessionTest, EchoModes) {
  struct Case {
    const char* mode;
    int echo_of_a;  // -1: no echo
  };
  // 'a' is 0x61, so xor with 0x20 gives 0x41, 'A'; 0x2A is '*' whatever was sent.
  for (const Case c : {Case{"xor:20", 'A'}, Case{"fixed:2A", '*'}, Case{"none", -1}}) {
    ktest::DeviceProcess device(KAVENDO_DEVICE_BINARY, {std::string("--echo=") + c.mode});
    SystemSide system(device.LinePath());
    ASSERT_TRUE(system.Ok());
    EXPECT_EQ(system.Exchange(kDle), kDc2);
    system.Send(kDc2);
    system.Send('a');
    // Silence costs the whole wait, so the case without echo uses a short one.
    EXPECT_EQ(system.Next(c.echo_of_a < 0 ? 200 : 5000), c.echo_of_a) << c.mode;
  }
}

TEST(DeviceSessionTest, ALineClosedEarlyEndsWithFailureAndKeepsWhatCame) {
  ktest::TempDir dir;
  const std::string output = dir.Str() + "/received";
  ktest::DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--output", output});
  SystemSide system(device.LinePath());
  ASSERT_TRUE(system.Ok());
  EXPECT_EQ(system.Exchange(kDle), kDc2);
  system.Send(kDc2);
  EXPECT_EQ(system.Exchange('q'), 'q');
  // Hangs up before EOT, so the archive is incomplete.
  system.Close();

  const auto status = device.WaitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ktest::ExitStatus::Code(1));
  EXPECT_EQ(ktest::ReadWholeFile(output), "q");
  EXPECT_NE(device.Output().find("sending phase"), std::string::npos) << device.Output();
}

// Served one after another on the one path: a system that leaves mid-session
// is followed by the next, and a stop while no system is there ends serving
// without counting as a session.
TEST(DeviceSessionTest, ServesSessionsOneAfterAnotherOnOnePath) {
  ktest::TempDir dir;
  const std::string output = dir.Str() + "/received";
  ktest::DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--serve", "--output", output});
  {
    SystemSide first(device.LinePath());
    ASSERT_TRUE(first.Ok());
    EXPECT_EQ(first.Exchange(kDle), kDc2);
    first.Send(kDc2);
    EXPECT_EQ(first.Exchange('q'), 'q');
  }
  // The end of the block above closed the first system's descriptor. Waiting for this line keeps
  // the next system from opening the path while session 1 is still ending.
  ASSERT_TRUE(
      device.WaitForOutput("session 1: ended early: the line closed in the sending phase, "
                           "1 archive bytes\n"))
      << device.Output();
  for (const int session : {2, 3}) {
    SystemSide next(device.LinePath());
    ASSERT_TRUE(next.Ok());
    EXPECT_EQ(next.Exchange(kDle), kDc2) << session;
    next.Send(kDc2);
    EXPECT_EQ(next.Exchange('z'), 'z');
    EXPECT_EQ(next.Exchange(kEot), kEot);
    EXPECT_EQ(next.Exchange(kDle), kEsc);
    next.Send(kEsc);
    const std::string line = "session " + std::to_string(session) + ": complete: 2 archive bytes\n";
    ASSERT_TRUE(device.WaitForOutput(line)) << device.Output();
  }
  // One session's bytes only: neither the first session's "q" nor a second "z" remains, so each
  // session replaces the file.
  EXPECT_EQ(ktest::ReadWholeFile(output), "z\x04");

  device.Kill(SIGTERM);
  const auto status = device.WaitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ktest::ExitStatus::Code(1)) << "the first session ended early";
  EXPECT_EQ(device.Output(),
            "session 1: ended early: the line closed in the sending phase, 1 archive bytes\n"
            "session 2: complete: 2 archive bytes\n"
            "session 3: complete: 2 archive bytes\n");
}

TEST(DeviceSessionTest, ASilentDeviceAnswersNothing) {
  ktest::DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--silent"});
  SystemSide system(device.LinePath());
  ASSERT_TRUE(system.Ok());
  system.Send(kDle);
  EXPECT_EQ(system.Next(300), -1);
  system.Close();
  const auto status = device.WaitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ktest::ExitStatus::Code(1));
}

TEST(DeviceSessionTest, PacingAllowsTwoFramesPerEcho) {
  ktest::DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--baud", "300"});
  SystemSide system(device.LinePath());
  ASSERT_TRUE(system.Ok());
  EXPECT_EQ(system.Exchange(kDle), kDc2);
  system.Send(kDc2);
  // At 300 baud a 10-bit frame is 33.3 ms: an echo cannot be back in less than two.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(system.Exchange('p'), 'p');
  // Two frames are 20 bits, and 20 / 300 s is 66,666.7 microseconds, rounded down here. The clock
  // starts before the send, so both directions are counted.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(66666));
}

TEST(DeviceSessionTest, RejectsABadCommandLine) {
  for (const char* arg :
       {"--echo=twice", "--before-dc2=4G", "--baud=0", "--sessions=0", "--frobnicate"}) {
    // The constructor itself must throw, so no session is played.
    EXPECT_THROW(
        ktest::DeviceProcess(KAVENDO_DEVICE_BINARY, {arg}, {}, std::chrono::milliseconds(3000)),
        std::runtime_error)
        << arg;
  }
}

}  // namespace
