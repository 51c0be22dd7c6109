// A network line under the faults an operator meets: the wrong kind of server,
// a server or relay that stops answering, a network that drops packets, a
// connection or a name lookup that hangs while a signal or a key comes, and a
// server that floods. The real ser2net in front of the simulated device, or a
// server of the test's own.
#include "network_faults.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "ser2net_server.h"

namespace ktest {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// A lost network line must be noticed within this long.
constexpr auto kNoticedWithin = seconds(15);

class NetworkFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    if (!NetworkLinesTestable(why_not)) GTEST_SKIP() << why_not;
  }
  std::string File(const std::string& name) const { return dir_.Str() + "/" + name; }

  // The run of x.640 with COM2 at `url`, its messages and log in the folder.
  PtyOptions Run(const std::string& url) {
    PtyOptions options = UploadRun(dir_, "x.640", UnreachableComPath(2));
    options.env["KAVENDO_COM2"] = url;
    options.env["KAVENDO_LOG"] = File("log");
    options.stderr_file = File("stderr");
    return options;
  }
  std::string Messages() const { return ReadWholeFile(File("stderr")); }
  std::string LogEnd() const {
    const std::string log = ReadWholeFile(File("log"));
    const std::size_t at = log.find(" end=\"");
    return at == std::string::npos ? log : log.substr(at + 6, log.find('"', at + 6) - at - 6);
  }

  TempDir dir_;
};

// The wrong kind of server is refused before the upload's first byte: the run
// ends as for a line that cannot be opened, and nothing of the upload reaches
// the device (over RFC 2217 to a raw port, only the client's own negotiation).
struct WrongServer {
  const char* name;
  Ser2netServer::Kind kind;
  const char* scheme;
  const char* says;
  bool frozen = false;  // stopped before the run connects, its port still open
  friend void PrintTo(const WrongServer& w, std::ostream* out) { *out << w.name; }
};

class WrongServerTest : public NetworkFaultTest,
                        public ::testing::WithParamInterface<WrongServer> {};

TEST_P(WrongServerTest, IsRefusedBeforeAnythingGoesOut) {
  const WrongServer& w = GetParam();
  dir_.WriteFile("x.640", "ab\x04");
  PtyPair device_line;
  Ser2netServer server(dir_, device_line.SlavePath(), w.kind);
  if (w.frozen) server.Signal(SIGSTOP);
  const std::string url = w.scheme + std::string("127.0.0.1:") + std::to_string(server.Port());
  PtyProcess run(Run(url));

  const std::optional<ExitStatus> status = run.WaitExit(seconds(8));
  ASSERT_TRUE(status.has_value()) << run.Screen().Dump();
  EXPECT_EQ(*status, ExitStatus::Code(1));
  EXPECT_EQ(Messages(), "kavendo: COM2 (" + url + "): 127.0.0.1:" + std::to_string(server.Port()) +
                            " " + w.says + "\n");
  EXPECT_FALSE(run.Screen().Contains("╔")) << run.Screen().Dump();
  EXPECT_TRUE(TerminalGivenBack(run));
  EXPECT_EQ(LogEnd(), "line not opened");
  std::this_thread::sleep_for(milliseconds(300));
  const std::string reached = device_line.Received();
  if (w.kind == Ser2netServer::kRawTcp) {
    EXPECT_TRUE(reached.empty() || reached[0] == '\xFF') << reached;
    EXPECT_EQ(reached.find('\x10'), std::string::npos);
  } else {
    EXPECT_EQ(reached, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, WrongServerTest,
    ::testing::Values(WrongServer{"Rfc2217ToARawPort", Ser2netServer::kRawTcp, "rfc2217://",
                                  "answered nothing to RFC 2217's negotiation: a raw port (use "
                                  "tcp://) or a server that does not answer"},
                      WrongServer{"Rfc2217ToAFrozenServer", Ser2netServer::kRfc2217, "rfc2217://",
                                  "answered nothing to RFC 2217's negotiation: a raw port (use "
                                  "tcp://) or a server that does not answer",
                                  true},
                      WrongServer{"Rfc2217ToPlainTelnet", Ser2netServer::kTelnet, "rfc2217://",
                                  "does not speak RFC 2217; use tcp:// for a raw port"},
                      WrongServer{"TcpToAnRfc2217Port", Ser2netServer::kRfc2217, "tcp://",
                                  "speaks telnet; use rfc2217://"}),
    [](const auto& test) { return std::string(test.param.name); });

// Waits until the title says the line is lost, with the reason `lost_why`
// accepts. How long that took, or nothing past kNoticedWithin.
std::optional<Clock::duration> LostWithin(PtyProcess& run,
                                          const std::function<bool(const std::string&)>& lost_why) {
  const std::string lost = "kavendo COM2: x.640 line lost: ";
  const std::string key = " \u2014 a key breaks the run";
  const auto start = Clock::now();
  while (Clock::now() - start < kNoticedWithin) {
    const std::vector<std::string> titles = TitlesIn(run.Output()).titles;
    const std::string last = titles.empty() ? "" : titles.back();
    if (last.starts_with(lost) && last.ends_with(key) &&
        lost_why(last.substr(lost.size(), last.size() - lost.size() - key.size())))
      return Clock::now() - start;
    run.Pump(milliseconds(100));
  }
  return std::nullopt;
}

// In the middle of a transfer over RFC 2217 the server stops answering, its
// connection still open: ser2net frozen by SIGSTOP, or a relay that stops
// forwarding. The quiet line's question goes unanswered, and the line is lost
// within the limit; the run then ends as a lost line's does, by a signal or by
// a key and Space.
struct Unanswered {
  const char* name;
  bool relay;  // else ser2net itself is frozen
  bool sigterm;
  friend void PrintTo(const Unanswered& u, std::ostream* out) { *out << u.name; }
};

class UnansweredTest : public NetworkFaultTest, public ::testing::WithParamInterface<Unanswered> {};

TEST_P(UnansweredTest, IsALostLineWithinTheLimit) {
  const Unanswered& u = GetParam();
  dir_.WriteFile("x.640", NumberedLines("line", 1, 20) + "\x04");
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--echo-delay-ms", "20"});
  Ser2netServer server(dir_, device.LinePath(), Ser2netServer::kRfc2217);
  std::optional<TcpRelay> relay;
  if (u.relay) relay.emplace(server.Port());
  const int port = u.relay ? relay->Port() : server.Port();
  const std::string url = "rfc2217://127.0.0.1:" + std::to_string(port);
  PtyProcess run(Run(url));
  const VtScreen& s = run.Screen();

  ASSERT_TRUE(run.WaitForText(2, 2, "line01")) << s.Dump();
  if (u.relay) {
    relay->Stall();
  } else {
    server.Signal(SIGSTOP);
  }
  const std::string why = "the server stopped answering (no reply to a request within 5 seconds)";
  const std::optional<Clock::duration> lost =
      LostWithin(run, [&](const std::string& reason) { return reason == why; });
  ASSERT_TRUE(lost.has_value()) << "not lost after 15 s:\n"
                                << Joined(TitlesIn(run.Output()).titles);
  RecordProperty("lost_after_ms",
                 static_cast<int>(std::chrono::duration_cast<milliseconds>(*lost).count()));
  EXPECT_FALSE(ShowsCompletion(s));
  const std::string message = "kavendo: COM2 (" + url + "): line lost - " + why + "\n";
  if (u.sigterm) {
    run.Kill(SIGTERM);
    EXPECT_EQ(run.WaitExit(seconds(3)), ExitStatus::Signal(SIGTERM)) << s.Dump();
    EXPECT_EQ(LogEnd(), "SIGTERM");
  } else {
    run.Send("k");
    ASSERT_TRUE(run.WaitForText(2, 2, kBreakText)) << s.Dump();
    run.Send(" ");
    EXPECT_EQ(run.WaitExit(), ExitStatus::Code(1));
    EXPECT_EQ(LogEnd(), "line lost");
  }
  EXPECT_EQ(Messages(), message);
  EXPECT_TRUE(TerminalGivenBack(run));
  if (!u.relay) server.Signal(SIGCONT);
}

INSTANTIATE_TEST_SUITE_P(Servers, UnansweredTest,
                         ::testing::Values(Unanswered{"FrozenServerThenSigterm", false, true},
                                           Unanswered{"StalledRelayThenAKey", true, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// A live RFC 2217 server is not a lost one: in front of a device that stays
// quiet longer than a question and its answer take, and behind a link 2.5 s
// each way (a congested cellular or satellite link), where an answer takes
// 5 s, as long as a fixed deadline would give it (the device quiet long enough
// for a question with nothing else in flight). The questions are answered, and
// once the device speaks the upload completes.
struct Live {
  const char* name;
  int delay_ms;  // each way, by a relay; 0 for none
  int device_quiet_s;
  friend void PrintTo(const Live& l, std::ostream* out) { *out << l.name; }
};

class LiveServerTest : public NetworkFaultTest, public ::testing::WithParamInterface<Live> {};

TEST_P(LiveServerTest, IsNotALostLine) {
  const Live& l = GetParam();
  dir_.WriteFile("x.640", "ab\x04");
  dir_.WriteFile("pelm/info/x.inf", NumberedLines("info", 1, 30));
  DeviceProcess device(KAVENDO_DEVICE_BINARY);
  Ser2netServer server(dir_, device.LinePath(), Ser2netServer::kRfc2217);
  std::optional<TcpRelay> relay;
  if (l.delay_ms > 0) relay.emplace(server.Port(), l.delay_ms);
  const int port = relay ? relay->Port() : server.Port();
  device.Kill(SIGSTOP);
  PtyProcess run(Run("rfc2217://127.0.0.1:" + std::to_string(port)));
  Watch(run, seconds(l.device_quiet_s));
  device.Kill(SIGCONT);
  ASSERT_TRUE(run.WaitFor(ShowsCompletion, seconds(60)))
      << run.Screen().Dump() << Joined(TitlesIn(run.Output()).titles);
  EXPECT_TRUE(EndsNormally(run, "info03"));
  EXPECT_EQ(LogEnd(), "completed");
  EXPECT_EQ(Messages(), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, LiveServerTest,
                         ::testing::Values(Live{"InFrontOfAQuietDevice", 0, 9},
                                           Live{"BehindASlowLink", 2500, 22}),
                         [](const auto& test) { return std::string(test.param.name); });

// Packets dropped on the way, as by a pulled cable, in a network of the test's
// own: TCP's user timeout (or, over RFC 2217, the unanswered question) gives
// the line up within the limit, over either kind of line.
class DroppedPacketsTest : public NetworkFaultTest,
                           public ::testing::WithParamInterface<Ser2netServer::Kind> {};

TEST_P(DroppedPacketsTest, IsALostLineWithinTheLimit) {
  std::string why_not;
  if (!EnterPrivateNetwork(why_not)) GTEST_SKIP() << why_not;
  dir_.WriteFile("x.640", NumberedLines("line", 1, 20) + "\x04");
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--echo-delay-ms", "20"});
  Ser2netServer server(dir_, device.LinePath(), GetParam());
  PtyProcess run(Run(server.Url()));
  const VtScreen& s = run.Screen();

  ASSERT_TRUE(run.WaitForText(2, 2, "line01")) << s.Dump();
  if (!DropTcpPort(server.Port(), why_not)) GTEST_SKIP() << why_not;
  // Over RFC 2217 the unanswered question may come first.
  const std::optional<Clock::duration> lost = LostWithin(run, [](const std::string& reason) {
    return reason.find("stopped answering") != std::string::npos;
  });
  ASSERT_TRUE(lost.has_value()) << "not lost after 15 s:\n"
                                << Joined(TitlesIn(run.Output()).titles);
  RecordProperty("lost_after_ms",
                 static_cast<int>(std::chrono::duration_cast<milliseconds>(*lost).count()));
  run.Send("k");
  ASSERT_TRUE(run.WaitForText(2, 2, kBreakText)) << s.Dump();
  run.Send(" ");
  EXPECT_EQ(run.WaitExit(), ExitStatus::Code(1));
  EXPECT_EQ(LogEnd(), "line lost");
  const std::string messages = Messages();
  EXPECT_EQ(messages.rfind("kavendo: COM2 (" + server.Url() + "): line lost - the ", 0), 0u)
      << messages;
  EXPECT_NE(messages.find("stopped answering"), std::string::npos) << messages;
  EXPECT_TRUE(TerminalGivenBack(run));
}

INSTANTIATE_TEST_SUITE_P(Servers, DroppedPacketsTest,
                         ::testing::Values(Ser2netServer::kRfc2217, Ser2netServer::kRawTcp),
                         [](const auto& test) {
                           return std::string(test.param == Ser2netServer::kRfc2217 ? "Rfc2217"
                                                                                    : "RawTcp");
                         });

// While the connection is being made, to a host that drops the packets or
// through a name server that never answers, the run is the operator's: a
// signal ends it at once as that signal, a key at once as a line that cannot
// be opened; left alone, the wait is given up after its 5 seconds.
struct Hanging {
  const char* name;
  bool silent_name_server;  // else a host that drops the connection's packets
  enum { kSigterm, kKey, kNothing } action;
  const char* message;  // after "kavendo: COM2 (URL): "; "" for none
  friend void PrintTo(const Hanging& h, std::ostream* out) { *out << h.name; }
};

class HangingConnectTest : public NetworkFaultTest,
                           public ::testing::WithParamInterface<Hanging> {};

TEST_P(HangingConnectTest, IsTheOperatorsToEnd) {
  const Hanging& h = GetParam();
  std::optional<DeafPort> deaf;
  std::string url;
  if (h.silent_name_server) {
    std::string why_not;
    if (!UseSilentNameServer(dir_, why_not)) GTEST_SKIP() << why_not;
    url = "tcp://machine.unanswered.example:4001";
  } else {
    deaf.emplace();
    url = "rfc2217://127.0.0.1:" + std::to_string(deaf->Port());
  }
  dir_.WriteFile("x.640", "ab\x04");
  PtyProcess run(Run(url));

  Watch(run, seconds(1));
  ASSERT_TRUE(run.Running()) << run.Screen().Dump();
  std::optional<ExitStatus> status;
  const auto acted = Clock::now();
  switch (h.action) {
    case Hanging::kSigterm:
      run.Kill(SIGTERM);
      status = run.WaitExit(seconds(5));
      EXPECT_EQ(status, ExitStatus::Signal(SIGTERM));
      EXPECT_EQ(LogEnd(), "SIGTERM");
      break;
    case Hanging::kKey:
      run.Send("k");
      status = run.WaitExit(seconds(5));
      EXPECT_EQ(status, ExitStatus::Code(1));
      EXPECT_EQ(LogEnd(), "line not opened");
      break;
    case Hanging::kNothing:
      status = run.WaitExit(seconds(10));
      EXPECT_EQ(status, ExitStatus::Code(1));
      EXPECT_GE(Clock::now() - acted, seconds(3)) << "given up before its 5 seconds";
      break;
  }
  const auto took = Clock::now() - acted;
  ASSERT_TRUE(status.has_value()) << run.Screen().Dump();
  if (h.action != Hanging::kNothing) {
    EXPECT_LT(took, seconds(1)) << "not ended at once";
  }
  EXPECT_EQ(Messages(),
            *h.message == '\0' ? "" : "kavendo: COM2 (" + url + "): " + h.message + "\n");
  EXPECT_TRUE(TerminalGivenBack(run));
}

INSTANTIATE_TEST_SUITE_P(
    Waits, HangingConnectTest,
    ::testing::Values(Hanging{"SigtermWhileAHostDropsThePackets", false, Hanging::kSigterm, ""},
                      Hanging{"KeyWhileAHostDropsThePackets", false, Hanging::kKey,
                              "connecting given up at a key"},
                      Hanging{"SigtermWhileTheNameServerIsSilent", true, Hanging::kSigterm, ""},
                      Hanging{"KeyWhileTheNameServerIsSilent", true, Hanging::kKey,
                              "connecting given up at a key"},
                      Hanging{"ASilentNameServerIsGivenUp", true, Hanging::kNothing,
                              "the name server did not answer within 5 seconds"}),
    [](const auto& test) { return std::string(test.param.name); });

// A server that takes COM-PORT-OPTION and then sends what carries no data
// without end: the run spends little of a core on it, and a key still breaks.
struct Flood {
  const char* name;
  std::string opening;
  std::string chunk;
  friend void PrintTo(const Flood& f, std::ostream* out) { *out << f.name; }
};

class FloodTest : public NetworkFaultTest, public ::testing::WithParamInterface<Flood> {};

TEST_P(FloodTest, CostsLittleOfACoreAndAKeyStillBreaks) {
  const Flood& f = GetParam();
  // IAC DO COM-PORT-OPTION: the server takes RFC 2217.
  ScriptedServer server("\xFF\xFD\x2C" + f.opening, f.chunk);
  dir_.WriteFile("x.640", "ab\x04");
  PtyProcess run(Run("rfc2217://127.0.0.1:" + std::to_string(server.Port())));
  const VtScreen& s = run.Screen();

  ASSERT_TRUE(run.WaitForText(62, 25, "break : any key")) << s.Dump();
  Watch(run, milliseconds(500));
  const std::int64_t cpu_before = CpuMicros(run.Pid());
  Watch(run, seconds(5));
  const std::int64_t cpu = CpuMicros(run.Pid()) - cpu_before;
  RecordProperty("cpu_over_5s_us", static_cast<int>(cpu));
  EXPECT_LT(cpu, 500'000) << "CPU over 5 s, in microseconds";
  // The flood filled the connection: the server always had more than the run
  // took in. How much it got out depends on when the run read, not asked here.
  EXPECT_TRUE(server.Full()) << "the server was not flooding; it sent " << server.Sent();

  run.Send("k");
  ASSERT_TRUE(run.WaitForText(2, 2, kBreakText)) << s.Dump();
  run.Send(" ");
  EXPECT_EQ(run.WaitExit(), ExitStatus::Code(1));
  EXPECT_TRUE(TerminalGivenBack(run));
}

std::string Repeated(const std::string& part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FloodTest,
    ::testing::Values(
        // IAC SB COM-PORT-OPTION, and never SE.
        Flood{"EndlessSubnegotiation", "\xFF\xFA\x2C", std::string(4096, 'x')},
        // NOTIFY-LINESTATE with every error bit, and NOTIFY-MODEMSTATE (its
        // FFh doubled as IAC).
        Flood{"LineStateNotifications", "", Repeated("\xFF\xFA\x2C\x6A\x1E\xFF\xF0", 512)},
        Flood{"ModemStateNotifications", "", Repeated("\xFF\xFA\x2C\x6B\xFF\xFF\xFF\xF0", 512)}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace ktest
