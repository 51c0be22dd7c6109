// COM2 on a network serial server: ser2net on loopback in front of the simulated
// device's pseudo-terminal, reached over RFC 2217 and over a raw TCP port. The
// break and the failures are those of a local line (the completed upload over
// both is one of the upload tests' lines).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "network_faults.h"
#include "ser2net_server.h"

namespace ktest {
namespace {

using std::chrono::milliseconds;

class NetworkLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    if (!NetworkLinesTestable(why_not)) GTEST_SKIP() << why_not;
  }
  std::string File(const std::string& name) const { return dir_.Str() + "/" + name; }

  // The program's last line on the terminal, once it has ended: exactly once,
  // and the last thing written.
  static ::testing::AssertionResult EndsWithLine(const PtyProcess& run, const std::string& line) {
    const std::string& out = run.Output();
    const std::size_t at = out.find(line);
    if (at == std::string::npos) return ::testing::AssertionFailure() << "not written:\n" << out;
    if (out.find(line, at + 1) != std::string::npos)
      return ::testing::AssertionFailure() << "written twice";
    const std::string after = out.substr(at + line.size());
    if (after != "\r\n" && after != "\n")
      return ::testing::AssertionFailure() << "not the last line: \"" << after << "\"";
    return ::testing::AssertionSuccess();
  }

  TempDir dir_;
  const Banners banners_ = BannerWording();
};

// strace on the PATH, if any.
std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// strace -c attached to `pid` for `window`: the calls it counted by name, or
// nullopt where tracing is refused (it ends at once then).
std::optional<std::map<std::string, int>> TracedCalls(const std::string& strace, pid_t pid,
                                                      milliseconds window, const std::string& out) {
  const std::string pid_text = std::to_string(pid);
  const char* argv[] = {strace.c_str(),   "-c", "-f",        "-p",
                        pid_text.c_str(), "-o", out.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t tracer = -1;
  const int spawned =
      posix_spawn(&tracer, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  std::this_thread::sleep_for(milliseconds(300));  // attached, or refused and gone
  int status = 0;
  if (waitpid(tracer, &status, WNOHANG) == tracer) return std::nullopt;
  std::this_thread::sleep_for(window);
  kill(tracer, SIGINT);
  waitpid(tracer, &status, 0);
  std::map<std::string, int> calls;
  std::ifstream summary(out);
  for (std::string line; std::getline(summary, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    if ((f.size() == 5 || f.size() == 6) && f.back() != "total" && !f[3].empty() &&
        std::all_of(f[3].begin(), f[3].end(), ::isdigit)) {
      calls[f.back()] = std::stoi(f[3]);
    }
  }
  return calls;
}

// A silent device keeps the upload waiting for DC2: by then the line is set up,
// and what ser2net made of the settings stands on the device's pty. Over RFC
// 2217 that is 9600 baud and odd parity (a pty keeps no word length or parity
// enable of its own); a raw port keeps the server's 19200n81. The operator then
// ends the wait with a key and Space, or with Ctrl-C.
struct BreakCase {
  const char* name;
  Ser2netServer::Kind kind;
  bool ctrl_c;
  speed_t speed;
  bool odd;
  friend void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.name; }
};

class NetworkBreakTest : public NetworkLineTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(NetworkBreakTest, SettingsReachTheDeviceAndTheOperatorEndsTheWait) {
  const BreakCase& c = GetParam();
  dir_.WriteFile("x.640", "ab\x04");
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--silent", "--transcript", File("transcript")});
  Ser2netServer server(dir_, device.LinePath(), c.kind);
  PtyOptions options = UploadRun(dir_, "x.640", device.LinePath());
  options.env["KAVENDO_COM2"] = server.Url();
  PtyProcess run(options);
  const VtScreen& s = run.Screen();

  ASSERT_TRUE(run.WaitForText(62, 25, "break : any key")) << s.Dump();
  // The DLE has gone out, so the settings were sent before it.
  Watch(run, milliseconds(300));
  const int pty = open(device.LinePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pty, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(pty, &t), 0);
  close(pty);
  EXPECT_EQ(cfgetospeed(&t), c.speed);
  EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

  if (c.ctrl_c) {
    run.Send("\x03");
    EXPECT_EQ(run.WaitExit(), ExitStatus::Code(255)) << s.Dump();
  } else {
    run.Send("k");
    ASSERT_TRUE(run.WaitForText(2, 2, kBreakText)) << s.Dump();
    run.Send(" ");
    EXPECT_TRUE(run.WaitFor([&](const VtScreen& v) {
      return ShowsWrappedText(v, banners_.closing_text, 2, 78, 4);
    })) << s.Dump();
    EXPECT_EQ(run.WaitExit(), ExitStatus::Code(1));
  }
  EXPECT_TRUE(TerminalGivenBack(run));
  ASSERT_TRUE(device.WaitExit().has_value());
  EXPECT_EQ(Describe(ReadTranscript(File("transcript"))), "<10");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, NetworkBreakTest,
    ::testing::Values(BreakCase{"Rfc2217Key", Ser2netServer::kRfc2217, false, B9600, true},
                      BreakCase{"Rfc2217CtrlC", Ser2netServer::kRfc2217, true, B9600, true},
                      BreakCase{"RawTcpKey", Ser2netServer::kRawTcp, false, B19200, false}),
    [](const auto& test) { return std::string(test.param.name); });

// An idle network line waits in one epoll wait that only the liveness question
// (over RFC 2217, every 3 s of quiet) ends: strace -c attached to the waiting
// run shows that wait, its timer and the question alone. While a request of
// libgensio's RFC 2217 client is out (5 s at most) it keeps a 1 s timer, and
// its matching of answers to requests can leave the question's out for its 5 s
// though answered, so over RFC 2217 that timer may tick every second; the
// settle lets the start-up requests go first.
struct IdleCase {
  const char* name;
  Ser2netServer::Kind kind;
  milliseconds settle;
  milliseconds window;
  int questions_at_least;  // liveness questions seen in the window
  bool request_timer;      // libgensio's 1 s timer may tick
  friend void PrintTo(const IdleCase& c, std::ostream* out) { *out << c.name; }
};

class NetworkIdleTest : public NetworkLineTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(NetworkIdleTest, WakesForNothingButTheLivenessQuestion) {
  const IdleCase& c = GetParam();
  const std::optional<std::string> strace = FindOnPath("strace");
  if (!strace) GTEST_SKIP() << "strace is not installed";
  dir_.WriteFile("x.640", "ab\x04");
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--silent"});
  Ser2netServer server(dir_, device.LinePath(), c.kind);
  PtyOptions options = UploadRun(dir_, "x.640", device.LinePath());
  options.env["KAVENDO_COM2"] = server.Url();
  PtyProcess run(options);
  ASSERT_TRUE(run.WaitForText(62, 25, "break : any key")) << run.Screen().Dump();
  Watch(run, c.settle);

  const std::optional<std::map<std::string, int>> calls =
      TracedCalls(*strace, run.Pid(), c.window, File("calls"));
  run.Send("k");
  ASSERT_TRUE(run.WaitForText(2, 2, kBreakText)) << run.Screen().Dump();
  run.Send(" ");
  EXPECT_EQ(run.WaitExit(), ExitStatus::Code(1));
  if (!calls) GTEST_SKIP() << "tracing refused here";

  std::string seen;
  for (const auto& [name, count] : *calls) seen += name + " " + std::to_string(count) + ", ";
  const auto count = [&](const char* name) {
    const auto it = calls->find(name);
    return it == calls->end() ? 0 : it->second;
  };
  // The question is one write and its answer one read; a wait sets its timer
  // at most once. The attach itself ends the wait it finds (the kernel cuts an
  // epoll wait for it), and the system looks at the keyboard once before the
  // next.
  for (const auto& [name, n] : *calls) {
    EXPECT_TRUE(name == "epoll_wait" || name == "timerfd_settime" || name == "sendmsg" ||
                name == "read" || (name == "poll" && n == 1))
        << name << " in the idle wait: " << seen;
  }
  EXPECT_GE(count("sendmsg"), c.questions_at_least) << seen;
  EXPECT_LE(count("sendmsg"), c.questions_at_least + 1) << seen;
  EXPECT_LE(count("read"), count("sendmsg")) << seen;
  // Each question: its moment, a look after the write and its answer;
  // libgensio's timer once a second; and the wait the attach cut.
  const int ticks = c.request_timer ? static_cast<int>(c.window.count() / 1000) + 1 : 0;
  EXPECT_LE(count("epoll_wait"), 1 + 3 * count("sendmsg") + ticks) << seen;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, NetworkIdleTest,
    ::testing::Values(IdleCase{"Rfc2217", Ser2netServer::kRfc2217, milliseconds(5500),
                               milliseconds(4000), 1, true},
                      IdleCase{"RawTcp", Ser2netServer::kRawTcp, milliseconds(500),
                               milliseconds(3000), 0, false}),
    [](const auto& test) { return std::string(test.param.name); });

// A connection that cannot be made ends the run before the loading screen, as a
// line that cannot be opened does.
struct Unreachable {
  const char* name;
  std::string url;
  const char* reason;
  friend void PrintTo(const Unreachable& u, std::ostream* out) { *out << u.name; }
};

class UnreachableServerTest : public NetworkLineTest,
                              public ::testing::WithParamInterface<Unreachable> {};

TEST_P(UnreachableServerTest, EndsBeforeTheLoadingScreenSayingWhy) {
  dir_.WriteFile("x.640", "ab\x04");
  PtyOptions options = UploadRun(dir_, "x.640", UnreachableComPath(2));
  options.env["KAVENDO_COM2"] = GetParam().url;
  PtyProcess run(options);

  const std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value()) << "still running:\n" << run.Screen().Dump();
  EXPECT_EQ(*status, ExitStatus::Code(1));
  const std::string message = "kavendo: COM2 (" + GetParam().url + "): " + GetParam().reason;
  EXPECT_TRUE(EndsWithLine(run, message));
  VtScreen before;
  before.Feed(std::string_view(run.Output()).substr(0, run.Output().find(message)));
  EXPECT_FALSE(before.Contains("╔")) << before.Dump();
  EXPECT_TRUE(TerminalGivenBack(run));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, UnreachableServerTest,
    ::testing::Values(Unreachable{"Refused", "rfc2217://127.0.0.1:" + std::to_string(FreeTcpPort()),
                                  "Connection refused"},
                      Unreachable{"RefusedIpv6", "tcp://[::1]:" + std::to_string(FreeTcpPort()),
                                  "Connection refused"},
                      Unreachable{"NameNotFound", "tcp://no-such-host.invalid:4001",
                                  "name not found"}),
    [](const auto& test) { return std::string(test.param.name); });

// A server whose accept queue is full drops the connection's SYNs, as an
// address with nothing behind it does: the connection is given up after its
// few seconds, and the run ends as for any connection that cannot be made.
TEST_F(NetworkLineTest, AServerThatNeverAnswersIsGivenUpAfterAFewSeconds) {
  const DeafPort deaf;
  dir_.WriteFile("x.640", "ab\x04");
  PtyOptions options = UploadRun(dir_, "x.640", UnreachableComPath(2));
  const std::string url = "rfc2217://127.0.0.1:" + std::to_string(deaf.Port());
  options.env["KAVENDO_COM2"] = url;
  PtyProcess run(options);

  const std::optional<ExitStatus> status = run.WaitExit(std::chrono::seconds(15));
  ASSERT_TRUE(status.has_value()) << "still running:\n" << run.Screen().Dump();
  EXPECT_EQ(*status, ExitStatus::Code(1));
  EXPECT_TRUE(EndsWithLine(run, "kavendo: COM2 (" + url + "): no answer within 5 seconds"));
  EXPECT_TRUE(TerminalGivenBack(run));
}

// The server gone in the middle of the transfer: as with an unplugged adapter,
// the port acts as one without a UART, the title says so at once, the upload
// waits for a key, the log's end is a lost line, and once the terminal is back
// one line names the address.
TEST_F(NetworkLineTest, ServerKilledMidTransferActsAsAnUnpluggedAdapter) {
  dir_.WriteFile("x.640", NumberedLines("line", 1, 20) + "\x04");
  DeviceProcess device(KAVENDO_DEVICE_BINARY,
                       {"--echo-delay-ms", "20", "--transcript", File("transcript")});
  Ser2netServer server(dir_, device.LinePath(), Ser2netServer::kRfc2217);
  PtyOptions options = UploadRun(dir_, "x.640", device.LinePath());
  options.env["KAVENDO_COM2"] = server.Url();
  options.env["KAVENDO_LOG"] = File("run.log");
  PtyProcess run(options);
  const VtScreen& s = run.Screen();

  ASSERT_TRUE(run.WaitForText(2, 2, "line01")) << s.Dump();
  server.Kill(SIGKILL);
  const std::string lost =
      "kavendo COM2: x.640 line lost: Remote end closed connection \u2014 a key breaks the run";
  EXPECT_TRUE(run.WaitFor([&](const VtScreen&) {
    const std::vector<std::string> titles = TitlesIn(run.Output()).titles;
    return !titles.empty() && titles.back() == lost;
  })) << "no title: "
      << lost;
  Watch(run, milliseconds(700));
  ASSERT_TRUE(run.Running()) << s.Dump();
  const std::string shown = InnerRow(s, 2) + InnerRow(s, 3);
  Watch(run, milliseconds(300));
  EXPECT_EQ(InnerRow(s, 2) + InnerRow(s, 3), shown) << "echoes after the server was gone";
  EXPECT_FALSE(ShowsCompletion(s));

  run.Send("k");
  ASSERT_TRUE(run.WaitForText(2, 2, kBreakText)) << s.Dump();
  run.Send(" ");
  EXPECT_EQ(run.WaitExit(), ExitStatus::Code(1));
  EXPECT_TRUE(TerminalGivenBack(run));
  EXPECT_TRUE(EndsWithLine(
      run, "kavendo: COM2 (" + server.Url() + "): line lost - Remote end closed connection"));
  const std::string log = ReadWholeFile(File("run.log"));
  EXPECT_NE(
      log.find(
          " end=\"line lost\" reason=\"Remote end closed connection\" transfer=broken status=1\n"),
      std::string::npos)
      << log;
}

}  // namespace
}  // namespace ktest
