// A network serial server whose port is in use: ser2net (kickolduser off, its
// default) tells a second client "Port already in use" and closes. The run
// ends as for a line that cannot be opened, with the server's words, the
// probe of --ports says the port is busy, and the client already there is
// left be.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "harness.h"
#include "network_faults.h"
#include "ser2net_server.h"

namespace ktest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A connection to 127.0.0.1:port, made as another client's upload would.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      ThrowErrno("connect");
    // ser2net takes the port once it has accepted us.
    std::this_thread::sleep_for(milliseconds(300));
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Whether the server still holds the connection open.
  bool StillConnected() const {
    char byte = 0;
    for (;;) {
      const ssize_t got = recv(fd_, &byte, 1, MSG_DONTWAIT);
      if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (got == 0) return false;
    }
  }

 private:
  int fd_ = -1;
};

// A server of the test's own: it answers each connection with `words` and
// closes it.
class SayingServer {
 public:
  explicit SayingServer(std::string words) : words_(std::move(words)) {
    listener_ = ListenOnLoopback(port_, 4);
    thread_ = std::thread([this] {
      const int peer = accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      (void)!write(peer, words_.data(), words_.size());
      close(peer);
    });
  }
  ~SayingServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  SayingServer(const SayingServer&) = delete;
  SayingServer& operator=(const SayingServer&) = delete;

  int Port() const { return port_; }

 private:
  std::string words_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class BusyServerTest : public ::testing::TestWithParam<Ser2netServer::Kind> {
 protected:
  void SetUp() override {
    std::string why_not;
    if (!NetworkLinesTestable(why_not)) GTEST_SKIP() << why_not;
    dir_.WriteFile("x.640", "ab\x04");
  }
  std::string File(const std::string& name) const { return dir_.Str() + "/" + name; }

  // The run of x.640 with COM2 at `url` to its end: status 1 at once, before
  // the loading screen, the terminal given back and the log's end that of a
  // line not opened; what it said on standard error.
  std::string RunRefused(const std::string& url) {
    PtyOptions options = UploadRun(dir_, "x.640", UnreachableComPath(2));
    options.env["KAVENDO_COM2"] = url;
    options.env["KAVENDO_LOG"] = File("log");
    options.stderr_file = File("stderr");
    PtyProcess run(options);
    const std::optional<ExitStatus> status = run.WaitExit(seconds(5));
    EXPECT_EQ(status, std::optional<ExitStatus>(ExitStatus::Code(1))) << run.Screen().Dump();
    EXPECT_FALSE(run.Screen().Contains("╔")) << run.Screen().Dump();
    EXPECT_TRUE(TerminalGivenBack(run));
    const std::string log = ReadWholeFile(File("log"));
    EXPECT_NE(log.find(" end=\"line not opened\" transfer=none status=1"), std::string::npos)
        << log;
    return ReadWholeFile(File("stderr"));
  }

  TempDir dir_;
};

TEST_P(BusyServerTest, APortInUseIsALineNotOpenedWithTheServersWords) {
  PtyPair device_line;
  Ser2netServer server(dir_, device_line.SlavePath(), GetParam(), false);
  const Client first(server.Port());
  const std::string before = device_line.Received();

  const std::string url = server.Url();
  EXPECT_EQ(RunRefused(url), "kavendo: COM2 (" + url +
                                 "): 127.0.0.1:" + std::to_string(server.Port()) +
                                 " closed the connection, saying \"Port already in use\"\n");
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(device_line.Received(), before) << "the run reached the device";
  EXPECT_TRUE(first.StillConnected()) << "the upload already there was broken";
}

INSTANTIATE_TEST_SUITE_P(Servers, BusyServerTest,
                         ::testing::Values(Ser2netServer::kRfc2217, Ser2netServer::kRawTcp),
                         [](const auto& test) {
                           return std::string(test.param == Ser2netServer::kRfc2217 ? "Rfc2217"
                                                                                    : "RawTcp");
                         });

// What a server says is outside text: its control bytes come out escaped, and
// a long story is cut.
TEST(BusyServerWordsTest, AreEscapedAndCut) {
  std::string why_not;
  if (!NetworkLinesTestable(why_not)) GTEST_SKIP() << why_not;
  TempDir dir;
  dir.WriteFile("x.640", "ab\x04");
  const std::string words = "held by \x1B]0;owned\x07 mill-3 \"now\"" + std::string(200, 'z');
  SayingServer server(words + "\r\n");
  const std::string url = "tcp://127.0.0.1:" + std::to_string(server.Port());
  PtyOptions options = UploadRun(dir, "x.640", UnreachableComPath(2));
  options.env["KAVENDO_COM2"] = url;
  options.stderr_file = dir.Str() + "/stderr";
  PtyProcess run(options);
  EXPECT_EQ(run.WaitExit(seconds(5)), std::optional<ExitStatus>(ExitStatus::Code(1)));
  const std::string said = "held by \\x1B]0;owned\\x07 mill-3 \"now\"" + std::string(89, 'z');
  EXPECT_EQ(ReadWholeFile(dir.Str() + "/stderr"),
            "kavendo: COM2 (" + url + "): 127.0.0.1:" + std::to_string(server.Port()) +
                " closed the connection, saying \"" + said + "...\"\n");
}

// --ports --probe listens to each server for a moment, sending nothing: a port
// in use says so, and a live port says which kind it is.
TEST(BusyServerProbeTest, TellsBusyTelnetAndRawApart) {
  std::string why_not;
  if (!NetworkLinesTestable(why_not)) GTEST_SKIP() << why_not;
  TempDir dir;
  PtyPair line;
  Ser2netServer busy_rfc2217(dir, line.SlavePath(), Ser2netServer::kRfc2217, false);
  Ser2netServer busy_raw(dir, line.SlavePath(), Ser2netServer::kRawTcp, false);
  const Client first(busy_rfc2217.Port());
  const Client second(busy_raw.Port());
  PtyPair other_line;
  Ser2netServer live(dir, other_line.SlavePath(), Ser2netServer::kRfc2217, false);
  PtyOptions options = KavendoRun(dir, {"--ports", "--probe"});
  options.env["KAVENDO_SYSTEM_CONF"] =
      dir.WriteFile("kavendo.conf",
                    "KAVENDO_COM1=" + busy_rfc2217.Url() + "\nKAVENDO_COM2=" + busy_raw.Url() +
                        "\nKAVENDO_COM3=tcp://127.0.0.1:" + std::to_string(live.Port()) + "\n")
          .string();
  for (int n = 1; n <= 4; ++n) options.env["KAVENDO_COM" + std::to_string(n)] = std::nullopt;
  options.stdout_file = dir.Str() + "/ports";
  PtyProcess run(options);
  ASSERT_EQ(run.WaitExit(), std::optional<ExitStatus>(ExitStatus::Code(0)));
  const std::string listing = ReadWholeFile(options.stdout_file);
  const std::string busy =
      "  server:   busy - it said \"Port already in use\" and closed the connection\n";
  const std::size_t com2 = listing.find("COM2:");
  const std::size_t com3 = listing.find("COM3:");
  ASSERT_NE(com3, std::string::npos) << listing;
  EXPECT_NE(listing.substr(0, com2).find(busy), std::string::npos) << listing;
  EXPECT_NE(listing.substr(com2, com3 - com2).find(busy), std::string::npos) << listing;
  EXPECT_NE(
      listing.find("  server:   accepts a connection now; speaks RFC 2217: use rfc2217://\n", com3),
      std::string::npos)
      << listing;
  EXPECT_EQ(other_line.Received(), "") << "the probe sent something";
  EXPECT_TRUE(first.StillConnected() && second.StillConnected()) << "a probe broke an upload";
}

}  // namespace
}  // namespace ktest
