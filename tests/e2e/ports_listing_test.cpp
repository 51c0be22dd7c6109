// kavendo --ports as an operator reads it: what each COM port maps to and
// where that was set, whether a device is there, who holds it and whether this
// user may open it, a network line's server asked only with --probe; and no
// line opened on the way.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "network_faults.h"
#include "ser2net_server.h"

namespace ktest {
namespace {

// The program with `args` from `dir`, with its system settings file there
// holding `settings`; standard output to a file.
struct PortsRun {
  PortsRun(TempDir& dir, std::vector<std::string> args, const std::string& settings)
      : options(KavendoRun(dir, std::move(args))) {
    options.env["KAVENDO_SYSTEM_CONF"] = dir.WriteFile("kavendo.conf", settings).string();
    for (int n = 1; n <= 4; ++n) options.env["KAVENDO_COM" + std::to_string(n)] = std::nullopt;
    options.stdout_file = dir.Str() + "/ports";
  }

  // Runs it to its end: status 0, nothing on the terminal, and what it printed.
  std::string Listing() {
    PtyProcess run(options);
    const std::optional<ExitStatus> status = run.WaitExit();
    EXPECT_EQ(status, std::optional<ExitStatus>(ExitStatus::Code(0))) << run.Screen().Dump();
    EXPECT_EQ(run.Output(), "") << "the terminal got something";
    return ReadWholeFile(options.stdout_file);
  }

  PtyOptions options;
};

// The block a port gets, from its "COMn:" line to the next port's.
std::string Block(const std::string& listing, int port) {
  const std::size_t from = listing.find("COM" + std::to_string(port) + ":");
  if (from == std::string::npos) return "(no block for COM" + std::to_string(port) + ")";
  std::size_t to = listing.find(port < 4 ? "\nCOM" + std::to_string(port + 1) + ":" : "\nSerial");
  return listing.substr(from, to == std::string::npos ? std::string::npos : to + 1 - from);
}

// A TCP port on 127.0.0.1 that listens and never accepts, so that a
// connection made to it stays pending where the test can see it.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ThrowErrno("listener");
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(fd_); }
  int Port() const { return port_; }
  // Whether a connection came.
  bool Connected() {
    const int connection = accept(fd_, nullptr, nullptr);
    if (connection >= 0) close(connection);
    return connection >= 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(PortsListingTest, TellsEachPortsLineWithoutOpeningIt) {
  TempDir dir;
  const std::string transcript = dir.Str() + "/transcript";
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--transcript", transcript});
  Listener server;
  const std::string missing = dir.Str() + "/no-such-tty";
  PortsRun ports(dir, {"--ports"},
                 "# the shop\nKAVENDO_COM1=" + device.LinePath() + "\nKAVENDO_COM1_NAME=mill-3\n" +
                     "KAVENDO_COM2=" + missing +
                     "\nKAVENDO_COM3=tcp://127.0.0.1:" + std::to_string(server.Port()) + "\n");
  ports.options.env["KAVENDO_COM4"] = "rfc2217://box:port";
  OpenWatch watch(device.LinePath());
  const std::string listing = ports.Listing();

  const std::string conf = dir.Str() + "/kavendo.conf";
  EXPECT_EQ(Block(listing, 1),
            "COM1: mill-3\n"
            "  line:     " +
                device.LinePath() + " (" + conf +
                ":2)\n"
                "  name:     mill-3 (" +
                conf +
                ":3)\n"
                "  device:   " +
                device.LinePath() +
                "\n"
                "  present:  yes\n"
                // The device keeps its own end open, but takes no lock on it.
                "  held:     no lock, but open in process " +
                std::to_string(device.Pid()) +
                " (kavendo-device)\n"
                "  access:   this user may open it\n");
  EXPECT_EQ(Block(listing, 2),
            "COM2:\n"
            "  line:     " +
                missing + " (" + conf +
                ":4)\n"
                "  device:   " +
                missing +
                "\n"
                "  present:  no - No such file or directory\n");
  EXPECT_EQ(
      Block(listing, 3),
      "COM3:\n"
      "  line:     tcp://127.0.0.1:" +
          std::to_string(server.Port()) + " (" + conf +
          ":5)\n"
          "  network:  raw TCP server\n"
          "  host:     127.0.0.1\n"
          "  port:     " +
          std::to_string(server.Port()) +
          "\n"
          "  server:   not asked (--ports --probe asks; a connection makes the server open its "
          "device)\n");
  EXPECT_EQ(Block(listing, 4),
            "COM4:\n"
            "  line:     rfc2217://box:port (environment)\n"
            "  network:  not usable - the port is not a number from 1 to 65535\n");
  EXPECT_NE(listing.find("\nSerial devices no port maps:\n  "), std::string::npos) << listing;

  EXPECT_EQ(watch.Opens(), 0) << "the device's line was opened";
  EXPECT_FALSE(server.Connected()) << "the server was asked without --probe";
  device.Kill(SIGTERM);
  device.WaitExit();
  EXPECT_EQ(ReadWholeFile(transcript), "") << "something went over the line";
}

// A server that listens (ser2net in front of the device), a port where nothing
// does and one whose host never answers (its backlog full), asked with --probe.
TEST(PortsListingTest, ProbeAsksEachNetworkServer) {
  std::string why_not;
  if (!NetworkLinesTestable(why_not)) GTEST_SKIP() << why_not;
  TempDir dir;
  DeviceProcess device(KAVENDO_DEVICE_BINARY);
  Ser2netServer server(dir, device.LinePath(), Ser2netServer::kRfc2217);
  const std::string refused = "tcp://127.0.0.1:" + std::to_string(FreeTcpPort());
  const DeafPort deaf;
  PortsRun ports(dir, {"--ports", "--probe"},
                 "KAVENDO_COM2=" + server.Url() + "\nKAVENDO_COM3=" + refused +
                     "\nKAVENDO_COM4=tcp://127.0.0.1:" + std::to_string(deaf.Port()) + "\n");
  const std::string listing = ports.Listing();
  EXPECT_NE(Block(listing, 2)
                .find("  network:  RFC 2217 server\n  host:     127.0.0.1\n"
                      "  port:     " +
                      std::to_string(server.Port()) +
                      "\n  server:   accepts a connection now; speaks RFC 2217\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(Block(listing, 3).find("  server:   no connection - Connection refused\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(Block(listing, 4).find("  server:   no connection - no answer within 1 s\n"),
            std::string::npos)
      << listing;
}

// A name server that never answers: the probe's second covers the lookup too.
TEST(PortsListingTest, ProbeGivesUpOnASilentNameServerInItsSecond) {
  std::string why_not;
  if (!NetworkLinesTestable(why_not)) GTEST_SKIP() << why_not;
  TempDir dir;
  if (!UseSilentNameServer(dir, why_not)) GTEST_SKIP() << why_not;
  PortsRun ports(dir, {"--ports", "--probe"},
                 "KAVENDO_COM2=tcp://machine.unanswered.example:4001\n");
  const auto start = std::chrono::steady_clock::now();
  const std::string listing = ports.Listing();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_NE(Block(listing, 2)
                .find("  server:   no connection - the name server did not answer within 1 s\n"),
            std::string::npos)
      << listing;
}

// Another run uploading on the line: it is held, and by whom.
TEST(PortsListingTest, NamesTheRunThatHoldsADevice) {
  TempDir dir;
  dir.WriteFile("x.640", "ab\x04");
  PtyPair line;  // a device that never answers: the run waits for it
  PtyProcess holder(UploadRun(dir, "x.640", line.SlavePath()));
  ASSERT_TRUE(holder.WaitForText(62, 25, "break : any key")) << holder.Screen().Dump();
  PortsRun ports(dir, {"--ports"}, "KAVENDO_COM2=" + line.SlavePath() + "\n");
  EXPECT_NE(Block(ports.Listing(), 2)
                .find("  held:     by process " + std::to_string(holder.Pid()) + " (kavendo)\n"),
            std::string::npos)
      << ports.Listing();
  holder.Kill(SIGTERM);
  EXPECT_EQ(holder.WaitExit(), ExitStatus::Signal(SIGTERM));
}

// A device only root may open, seen by an ordinary user.
TEST(PortsListingTest, SaysWhyThisUserMayNotOpenADevice) {
  TempDir dir;
  PtyPair line;
  PortsRun ports(dir, {"--ports"}, "KAVENDO_COM2=" + line.SlavePath() + "\n");
  if (geteuid() == 0) {
    ports.options.run_as = OrdinaryUser();
    if (!ports.options.run_as) GTEST_SKIP() << "running as root and there is no user nobody";
    ASSERT_EQ(chmod(dir.Str().c_str(), 0755), 0);  // its settings file is read there
    ASSERT_EQ(chmod(line.SlavePath().c_str(), 0600), 0);
    std::string why;
    ports.options.program =
        StartableBy(*ports.options.run_as, ports.options.program, dir.Path(), why);
    if (ports.options.program.empty()) GTEST_SKIP() << why;
  } else {
    ASSERT_EQ(chmod(line.SlavePath().c_str(), 0), 0);
    if (access(line.SlavePath().c_str(), R_OK | W_OK) == 0)
      GTEST_SKIP() << "this user opens the line whatever its mode says";
  }
  EXPECT_NE(Block(ports.Listing(), 2).find("  access:   no - only root may open it\n"),
            std::string::npos)
      << ports.Listing();
}

// --ports takes --probe and nothing more: another word is refused with the
// usage, before any line is looked at or the screen is touched.
TEST(PortsListingTest, AnotherWordIsRefusedWithTheUsage) {
  const std::vector<std::vector<std::string>> command_lines = {
      {"--ports", "WORD"}, {"--ports", "--probe", "WORD"}, {"--ports", "WORD", "--probe"}};
  for (const std::vector<std::string>& args : command_lines) {
    TempDir dir;
    PortsRun ports(dir, args, "");
    ports.options.stderr_file = dir.Str() + "/stderr";
    PtyProcess run(ports.options);
    EXPECT_EQ(run.WaitExit(), std::optional<ExitStatus>(ExitStatus::Code(1))) << args.back();
    EXPECT_EQ(run.Output(), "") << "the terminal got something";
    EXPECT_EQ(ReadWholeFile(ports.options.stdout_file), "") << "listed";
    EXPECT_EQ(ReadWholeFile(ports.options.stderr_file),
              "kavendo: WORD is not understood after --ports; usage: kavendo --ports [--probe]\n");
  }
}

}  // namespace
}  // namespace ktest
