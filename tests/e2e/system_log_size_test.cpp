// A run's line through a real rsyslogd when it is longer than a log server
// takes: the datagram kavendo sends fits in 2,048 bytes, the file log keeps
// the line whole, and a line some other sender's server cut is still listed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "pc/record/run_format.h"
#include "rsyslog_server.h"

namespace ktest {
namespace {

// What follows the tag in a line of rsyslog's file: the run's own line.
std::string Message(const std::string& line) {
  const std::size_t tag = line.find(" kavendo[");
  const std::size_t colon = tag == std::string::npos ? tag : line.find("]: ", tag);
  return colon == std::string::npos ? std::string() : line.substr(colon + 3);
}

struct Summary {
  std::optional<ExitStatus> status;
  std::string table;
};

Summary SummaryOf(const TempDir& dir, const std::string& file) {
  PtyOptions options;
  options.program = KAVENDO_FLEET_BINARY;
  options.args = {"--summary", file};
  options.cwd = dir.Str();
  options.stdout_file = dir.Str() + "/summary";
  PtyProcess summary(options);
  Summary s;
  s.status = summary.WaitExit();
  s.table = ReadWholeFile(dir.Str() + "/summary");
  return s;
}

class SystemLogSizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    if (!RsyslogTestable(why_not)) GTEST_SKIP() << why_not;
  }
  TempDir dir_;
};

// The device's path: folders named with control bytes, each written \xNN in
// the log, down to a link to the line. Over 3,000 bytes, over 12 KB of line.
std::string DeviceWithEscapedBytes(const TempDir& dir, const std::string& line) {
  std::string path = dir.Str() + "/by-id";
  EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
  for (int i = 0; i < 16; ++i) {
    path += "/" + std::string(190, static_cast<char>(1 + i));
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << std::strerror(errno);
  }
  path += "/tty";
  EXPECT_EQ(symlink(line.c_str(), path.c_str()), 0) << std::strerror(errno);
  return path;
}

TEST_F(SystemLogSizeTest, ALongLineArrivesWithinTwoKilobytesAndItsRunIsCounted) {
  RsyslogServer station(dir_, {.name = "station"});
  dir_.WriteFile("x.640", "ab\x04");
  dir_.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
  DeviceProcess device(KAVENDO_DEVICE_BINARY);
  PtyOptions options = UploadRun(dir_, "x.640", DeviceWithEscapedBytes(dir_, device.LinePath()));
  options.env["KAVENDO_LOG"] = dir_.Str() + "/runs.log";
  options.env["KAVENDO_SYSLOG"] = station.SocketPath();
  options.env["KAVENDO_RUN_ID"] = "4-0123456789abcdef";
  PtyProcess run(options);
  ASSERT_TRUE(EndsNormally(run)) << run.Screen().Dump();
  ASSERT_EQ(run.WaitExit(), ExitStatus::Code(0));

  const std::vector<std::string> kept = WaitForLines(station.FilePath(), 1);
  ASSERT_EQ(kept.size(), 1u) << ReadWholeFile(station.FilePath());
  std::string logged = ReadWholeFile(dir_.Str() + "/runs.log");
  ASSERT_TRUE(logged.ends_with("\n"));
  logged.pop_back();
  ASSERT_GT(logged.size(), 12000u) << "the file log keeps the device whole";
  const std::string message = Message(kept[0]);
  // The head kavendo sent, "<14>Mon DD HH:MM:SS kavendo[PID]: ", and the line.
  const std::size_t head =
      std::string("<14>Dec 31 09:04:05 kavendo[]: ").size() + std::to_string(run.Pid()).size();
  EXPECT_LE(head + message.size(), 2048u) << message;
  const std::optional<pc::LogEntry> whole = pc::ParseLogLine(logged);
  const std::optional<pc::LogEntry> sent = pc::ParseLogLine(message);
  ASSERT_TRUE(whole && sent) << message;
  for (std::string_view name : {"run", "sha256", "end", "transfer", "status", "sent", "archive"})
    EXPECT_EQ(sent->Field(name), whole->Field(name)) << name;
  const std::string device_sent = sent->Field("device");
  EXPECT_TRUE(device_sent.ends_with(" bytes)")) << device_sent;
  EXPECT_NE(device_sent.find("\u2026(+"), std::string::npos) << device_sent;

  const Summary summary = SummaryOf(dir_, station.FilePath());
  EXPECT_EQ(summary.status, ExitStatus::Code(0)) << summary.table;
  EXPECT_NE(summary.table.find("1 run: 1 completed"), std::string::npos) << summary.table;
}

// A sender that is not this kavendo sends 10 KB; rsyslog keeps 8 KiB of it.
TEST_F(SystemLogSizeTest, ALineTheServerCutIsListedAsCutNotDropped) {
  RsyslogServer station(dir_, {.name = "station"});
  pc::RunLogRecord r;
  r.time = "2026-12-31T09:04:05+01:00";
  r.archive = "lot/" + std::string(10000, 'a') + ".640";
  r.port = "COM2:";
  r.device = "/dev/ttyUSB0";
  r.sent = 3;
  r.size = 3;
  r.end = "completed";
  r.transfer = pc::transfer::kCompleted;
  const std::string datagram = "<14>Dec 31 09:04:05 kavendo[42]: " + pc::RunLogText(r);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, station.SocketPath().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(sendto(fd, datagram.data(), datagram.size(), 0,
                   reinterpret_cast<const sockaddr*>(&address), sizeof address),
            static_cast<ssize_t>(datagram.size()));
  close(fd);
  const std::vector<std::string> kept = WaitForLines(station.FilePath(), 1);
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_FALSE(kept[0].ends_with("status=0")) << "rsyslog did not cut it";

  const Summary summary = SummaryOf(dir_, station.FilePath());
  EXPECT_EQ(summary.status, ExitStatus::Code(1)) << summary.table;
  EXPECT_NE(summary.table.find("line cut"), std::string::npos) << summary.table;
  EXPECT_NE(summary.table.find("1 run: 0 completed, 1 not"), std::string::npos) << summary.table;
}

}  // namespace
}  // namespace ktest
