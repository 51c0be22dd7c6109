// Every run's log line also through the system log: real rsyslogd processes,
// each with a configuration of its own in the test's folder, as a station
// (its socket, its file, forwarding over TCP) and as a shop's centre, and the
// fleet's summary reading what the centre kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "rsyslog_server.h"

namespace ktest {
namespace {

// The lines of `text` that hold `needle`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& needle) {
  std::vector<std::string> found;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

// What follows the tag in a line of rsyslog's file: the run's own line.
std::string Message(const std::string& line) {
  const std::size_t tag = line.find(" kavendo[");
  const std::size_t colon = tag == std::string::npos ? tag : line.find("]: ", tag);
  return colon == std::string::npos ? std::string() : line.substr(colon + 3);
}

class SystemLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    if (!RsyslogTestable(why_not)) GTEST_SKIP() << why_not;
  }

  // An archive and its info file.
  void WriteArchive(const std::string& archive, const std::string& contents = "ab\x04") {
    dir_.WriteFile(archive, contents);
    dir_.WriteFile("pelm/info/" + archive.substr(0, archive.find('.')) + ".inf",
                   kThreeLineInfoFile);
  }

  // One completed upload of `archive` with the system log at `socket`, and
  // the file log beside it.
  std::optional<ExitStatus> Upload(const std::string& archive, const std::string& socket,
                                   std::string* output = nullptr) {
    WriteArchive(archive);
    DeviceProcess device(KAVENDO_DEVICE_BINARY);
    PtyOptions options = UploadRun(dir_, archive, device.LinePath());
    options.env["KAVENDO_LOG"] = Log();
    options.env["KAVENDO_SYSLOG"] = socket;
    PtyProcess run(options);
    EXPECT_TRUE(EndsNormally(run)) << run.Screen().Dump();
    const std::optional<ExitStatus> status = run.WaitExit();
    if (output != nullptr) *output = run.Output();
    return status;
  }

  std::string Log() const { return dir_.Str() + "/runs.log"; }

  TempDir dir_;
};

TEST_F(SystemLogTest, EachRunsLineArrivesWholeAndEqualToTheFileLogs) {
  RsyslogServer station(dir_, {.name = "station"});
  ASSERT_EQ(Upload("x.640", station.SocketPath()), ExitStatus::Code(0));
  const std::vector<std::string> kept = WaitForLines(station.FilePath(), 1);
  const std::vector<std::string> logged = LinesWith(ReadWholeFile(Log()), "archive=");
  ASSERT_EQ(logged.size(), 1u);
  ASSERT_EQ(kept.size(), 1u) << ReadWholeFile(station.FilePath());
  EXPECT_EQ(Message(kept[0]), logged[0]);
  EXPECT_NE(kept[0].find(" station kavendo["), std::string::npos) << kept[0];

  // A run whose transfer did not complete is a warning, in the facility asked.
  PtyPair silent;
  PtyOptions options = UploadRun(dir_, "x.640", silent.SlavePath());
  options.env["KAVENDO_SYSLOG"] = station.SocketPath();
  options.env["KAVENDO_SYSLOG_FACILITY"] = "local3";
  PtyProcess run(options);
  ASSERT_TRUE(run.WaitForText(62, 25, "break : any key")) << run.Screen().Dump();
  run.Send("k");
  ASSERT_TRUE(run.WaitForText(2, 2, kBreakText)) << run.Screen().Dump();
  run.Send(" ");
  ASSERT_EQ(run.WaitExit(), ExitStatus::Code(1));
  WaitForLines(station.FilePath(), 2);
  EXPECT_EQ(ReadWholeFile(station.PriorityFile()), "user.info\nlocal3.warning\n");
}

TEST_F(SystemLogTest, EightRunsAtOnceGiveEightWholeLines) {
  RsyslogServer station(dir_, {.name = "station"});
  std::vector<std::unique_ptr<DeviceProcess>> devices;
  std::vector<std::unique_ptr<PtyProcess>> runs;
  for (int i = 0; i < 8; ++i) {
    const std::string archive = "x" + std::to_string(i) + ".640";
    WriteArchive(archive, std::string(200, static_cast<char>('a' + i)) + "\x04");
    devices.push_back(std::make_unique<DeviceProcess>(KAVENDO_DEVICE_BINARY));
    PtyOptions options = UploadRun(dir_, archive, devices.back()->LinePath());
    options.env["KAVENDO_LOG"] = Log();
    options.env["KAVENDO_SYSLOG"] = station.SocketPath();
    runs.push_back(std::make_unique<PtyProcess>(options));
  }
  for (auto& run : runs) {
    ASSERT_TRUE(EndsNormally(*run, "info3")) << run->Screen().Dump();
    ASSERT_EQ(run->WaitExit(), ExitStatus::Code(0));
  }
  const std::vector<std::string> kept = WaitForLines(station.FilePath(), 8);
  const std::vector<std::string> logged = LinesWith(ReadWholeFile(Log()), "archive=");
  ASSERT_EQ(logged.size(), 8u);
  std::vector<std::string> messages;
  for (const std::string& line : kept) messages.push_back(Message(line));
  for (const std::string& line : logged)
    EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << line;
}

// Neither a missing socket nor a receiver that has stopped reading holds the
// run or changes its status; each costs the record that line, said once.
TEST_F(SystemLogTest, NoReceiverOrAStoppedOneNeverHoldsTheRun) {
  std::string output;
  ASSERT_EQ(Upload("x.640", dir_.Str() + "/nobody.sock", &output), ExitStatus::Code(0));
  EXPECT_NE(output.find("kavendo: system log "), std::string::npos) << output;
  EXPECT_NE(output.find("no system log listens there; this run's line is not in it"),
            std::string::npos)
      << output;

  RsyslogServer station(dir_, {.name = "station"});
  ASSERT_TRUE(station.Stop());
  // Its queue filled first, as a receiver that stopped long ago leaves it.
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, station.SocketPath().c_str(), sizeof address.sun_path - 1);
  const std::string filler(1000, 'f');
  while (sendto(fd, filler.data(), filler.size(), 0, reinterpret_cast<sockaddr*>(&address),
                sizeof address) >= 0) {
  }
  EXPECT_EQ(errno, EAGAIN);
  close(fd);
  ASSERT_EQ(Upload("x.640", station.SocketPath(), &output), ExitStatus::Code(0));
  EXPECT_NE(output.find("its reader has stopped reading); this run's line is not in it"),
            std::string::npos)
      << output;
  EXPECT_EQ(LinesWith(ReadWholeFile(Log()), "archive=").size(), 2u) << "the file log lost one";
  station.Signal(SIGCONT);
}

TEST_F(SystemLogTest, TwoStationsReachOneCentreAndItsSummaryNamesBoth) {
  RsyslogServer centre(dir_, {.name = "centre", .listen_tcp = true});
  RsyslogServer a(dir_, {.name = "station-a", .forward_to = centre.TcpPort()});
  RsyslogServer b(dir_, {.name = "station-b",
                         .forward_to = centre.TcpPort(),
                         .file_format = "RSYSLOG_TraditionalFileFormat"});
  ASSERT_EQ(Upload("a.640", a.SocketPath()), ExitStatus::Code(0));
  ASSERT_EQ(Upload("b.640", b.SocketPath()), ExitStatus::Code(0));
  const std::vector<std::string> kept = WaitForLines(centre.FilePath(), 2);
  ASSERT_EQ(LinesWith(ReadWholeFile(centre.FilePath()), "kavendo[").size(), 2u)
      << ReadWholeFile(centre.FilePath());

  // The centre's file read as a run log is: one row a run, with its station.
  PtyOptions options;
  options.program = KAVENDO_FLEET_BINARY;
  options.args = {"--summary", centre.FilePath()};
  options.cwd = dir_.Str();
  options.stdout_file = dir_.Str() + "/summary";
  PtyProcess summary(options);
  EXPECT_EQ(summary.WaitExit(), ExitStatus::Code(0));
  const std::string table = ReadWholeFile(dir_.Str() + "/summary");
  EXPECT_NE(table.find("station-a"), std::string::npos) << table;
  EXPECT_NE(table.find("station-b"), std::string::npos) << table;
  EXPECT_NE(table.find("2 runs: 2 completed"), std::string::npos) << table;
  (void)kept;
}

}  // namespace
}  // namespace ktest
