// The upload on the line and on the screen: the simulated device's transcript of
// what went each way and when, the echoes as a terminal shows them, the
// completion and open-failure screens, and a line that cannot be opened; the
// completed upload also over a network serial server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "ser2net_server.h"

namespace ktest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::int64_t kPauseMicros = 10000;

std::string Hex(std::uint8_t b) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 15]};
}

// "<hh >hh" for each byte: the system's byte and the device's echo of it.
std::string EchoedPairs(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    const std::string h = Hex(static_cast<std::uint8_t>(c & 0x7F));
    out += " <" + h + " >" + h;
  }
  return out;
}

// The inner area with only the completion message, at screen column 27, row 13.
std::vector<std::string> CompletionRows() {
  std::vector<std::string> rows(11);
  rows.push_back(std::string(25, ' ') + kCompletionText);
  return rows;
}

std::int64_t Gap(const std::vector<LineEvent>& e, std::size_t from, std::size_t to) {
  return e.at(to).micros - e.at(from).micros;
}

class UploadTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return dir_.Str() + "/" + name; }

  TempDir dir_;
  const Banners banners_ = BannerWording();
};

// The device on its pty, or behind ser2net on loopback: a network serial server
// carries the same bytes with the same timing and the same screens.
struct UploadLine {
  const char* name;
  bool network;
  Ser2netServer::Kind kind;
  friend void PrintTo(const UploadLine& l, std::ostream* out) { *out << l.name; }
};

class CompletedUploadTest : public UploadTest, public ::testing::WithParamInterface<UploadLine> {};

TEST_P(CompletedUploadTest, SendsTheExactBytesAndShowsTheEchoes) {
  std::string why_not;
  if (GetParam().network && !NetworkLinesTestable(why_not)) GTEST_SKIP() << why_not;
  // 24 lines scroll the inner area; the last line holds two bytes above 7Fh and a
  // 1Ah, which is data like any other; what follows EOT must never go out.
  const std::string sent = NumberedLines("line", 1, 24) + "end \xC1\x1A\xE2\x04";
  dir_.WriteFile("x.640", sent + "tail\r\n");
  dir_.WriteFile("pelm/info/x.inf", NumberedLines("info", 1, 30));
  DeviceProcess device(KAVENDO_DEVICE_BINARY,
                       {"--before-dc2", "41,C2,FF", "--before-esc", "43,44", "--transcript",
                        File("transcript"), "--output", File("received")});
  std::optional<Ser2netServer> server;
  if (GetParam().network) server.emplace(dir_, device.LinePath(), GetParam().kind);
  PtyOptions options = UploadRun(dir_, "x.640", server ? server->Url() : device.LinePath());
  options.env["ESCDELAY"] = "1000";
  PtyProcess run(options);
  const VtScreen& s = run.Screen();

  ASSERT_TRUE(run.WaitForText(27, 13, kCompletionText)) << s.Dump();
  const std::optional<ExitStatus> device_status = device.WaitExit();
  ASSERT_TRUE(device_status.has_value());
  EXPECT_EQ(*device_status, ExitStatus::Code(0)) << device.Output();

  // The device's C2h comes back with seven bits, as do the archive's C1h and E2h;
  // so does FFh, which a pty marks and telnet escapes on the way.
  const std::vector<LineEvent> events = ReadTranscript(File("transcript"));
  EXPECT_EQ(Describe(events), "<10 >41 <41 >C2 <42 >FF <7F >12 <12" + EchoedPairs(sent) +
                                  " <10 >43 <43 >44 <44 >1B <1B");
  std::string masked = sent;
  for (char& c : masked) c = static_cast<char>(c & 0x7F);
  EXPECT_EQ(ReadWholeFile(File("received")), masked);

  // Each handshake echo follows the device's byte by the 10 ms pause, and the
  // closing DLE follows the echo of EOT by it.
  ASSERT_EQ(events.size(), 9 + 2 * sent.size() + 7);
  const std::size_t closing_dle = 9 + 2 * sent.size();
  for (std::size_t device_byte : {std::size_t{1}, std::size_t{3}, std::size_t{5}, std::size_t{7},
                                  closing_dle + 1, closing_dle + 3, closing_dle + 5}) {
    EXPECT_GE(Gap(events, device_byte, device_byte + 1), kPauseMicros)
        << "echo of event " << device_byte;
  }
  EXPECT_GE(Gap(events, closing_dle - 1, closing_dle), kPauseMicros) << "closing DLE";

  // The screen as it stood when the last echo had been shown: the inner area
  // scrolled inside the frame, CR LF starting each line on a new row.
  std::unique_ptr<VtScreen> echoed =
      ReplayUntil(run.Output(), [](const VtScreen& v) { return v.CellAt(9, 23).text == "♦"; });
  ASSERT_NE(echoed, nullptr) << "the echo of EOT was never shown\n" << s.Dump();
  std::vector<std::string> rows = NumberedRows("line", 4, 24);
  rows.push_back("end A→b♦");
  EXPECT_TRUE(InnerAreaIs(*echoed, rows));
  EXPECT_TRUE(FrameAndStatusRowStand(*echoed, banners_.title, "x.640"));
  for (int row = 2; row <= 22; ++row)
    EXPECT_TRUE(CellsHaveColours(*echoed, 2, row, 7, row, kLightGreen, kBlack));
  EXPECT_TRUE(CellsHaveColours(*echoed, 2, 23, 9, 23, kLightGreen, kBlack));

  // The completion screen waits for Space: other keys, ESC among them, are read
  // and ignored; Alt+D (its second half is 32) ends the wait as Space does.
  EXPECT_TRUE(InnerAreaIs(s, CompletionRows()));
  EXPECT_TRUE(FrameAndStatusRowStand(s, banners_.title, "x.640"));
  EXPECT_TRUE(CellsHaveColours(s, 27, 13, 51, 13, kLightGreen, kBlack));
  EXPECT_FALSE(s.CursorVisible());
  run.Send("x\r");
  Watch(run, milliseconds(100));
  run.Send("\x1b");
  Watch(run, milliseconds(400));
  EXPECT_TRUE(InnerAreaIs(s, CompletionRows())) << "a key other than Space ended the wait";
  run.Send(kAltD);

  // The info file: lines 3 to 23 fill the area's first 21 rows in light green
  // on black, its last row blank. Space does not end the wait; ESC does (here
  // Alt+], which ends it as ESC does), then the normal end.
  ASSERT_TRUE(run.WaitForText(2, 2, "info03")) << s.Dump();
  Watch(run, milliseconds(200));
  EXPECT_TRUE(InnerAreaIs(s, NumberedRows("info", 3, 23)));
  EXPECT_TRUE(FrameAndStatusRowStand(s, banners_.title, "x.640"));
  EXPECT_TRUE(CellsHaveColours(s, 2, 2, 79, 23, kLightGreen, kBlack));
  EXPECT_FALSE(s.CursorVisible());
  run.Send(" ");
  Watch(run, milliseconds(300));
  EXPECT_TRUE(InnerAreaIs(s, NumberedRows("info", 3, 23)))
      << "the info screen did not wait for ESC";
  // A slow link splits an arrow key: within ESCDELAY its ESC is no key of its own.
  run.Send("\x1b");
  Watch(run, milliseconds(300));
  run.Send("[A");
  Watch(run, milliseconds(1200));
  EXPECT_TRUE(InnerAreaIs(s, NumberedRows("info", 3, 23))) << "the ESC of a split arrow key";
  run.Send(kAltRightBracket);
  EXPECT_TRUE(run.WaitFor(ShowsClosingTextOnFullScreen)) << s.Dump();
  const auto closing_shown = Clock::now();
  EXPECT_TRUE(run.WaitFor(ShowsRestoredCursor)) << "the cursor during the closing pause";
  const std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Code(0));
  EXPECT_GE(Clock::now() - closing_shown, kClosingPauseAtLeast);
  EXPECT_TRUE(s.CursorVisible()) << "the terminal's cursor is given back at the end";
}

INSTANTIATE_TEST_SUITE_P(Lines, CompletedUploadTest,
                         ::testing::Values(UploadLine{"LocalPty", false, Ser2netServer::kRfc2217},
                                           UploadLine{"Rfc2217", true, Ser2netServer::kRfc2217},
                                           UploadLine{"RawTcp", true, Ser2netServer::kRawTcp}),
                         [](const auto& test) { return std::string(test.param.name); });

// The handshakes' bytes are echoed, never shown: the inner area holds the echo
// of EOT alone, and the '#' of the closing handshake never reaches the screen.
TEST_F(UploadTest, EotAsTheFirstByteIsTheWholeSendingPhase) {
  dir_.WriteFile("x.640", std::string("\x04") + "after");
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--before-dc2", "41", "--before-esc", "23",
                                               "--transcript", File("transcript")});
  PtyProcess run(UploadRun(dir_, "x.640", device.LinePath()));

  ASSERT_TRUE(run.WaitForText(27, 13, kCompletionText)) << run.Screen().Dump();
  ASSERT_TRUE(device.WaitExit().has_value());
  const std::vector<LineEvent> events = ReadTranscript(File("transcript"));
  ASSERT_EQ(Describe(events), "<10 >41 <41 >12 <12 <04 >04 <10 >23 <23 >1B <1B");
  for (std::size_t device_byte : {1, 3, 8, 10})
    EXPECT_GE(Gap(events, device_byte, device_byte + 1), kPauseMicros) << device_byte;
  EXPECT_GE(Gap(events, 6, 7), kPauseMicros) << "closing DLE";
  std::unique_ptr<VtScreen> echoed =
      ReplayUntil(run.Output(), [](const VtScreen& v) { return v.CellAt(2, 2).text == "♦"; });
  ASSERT_NE(echoed, nullptr) << "the echo of EOT was never shown";
  EXPECT_TRUE(InnerAreaIs(*echoed, {"♦"}));
  EXPECT_EQ(run.Output().find('#'), std::string::npos);
}

// An archive that ends before any EOT: rather than feed the device 1Ah until
// someone presses a key, nothing more goes out, the operator is told, and the
// run ends as the operator break does.
TEST_F(UploadTest, ArchiveWithoutEotStopsAfterItsLastByte) {
  dir_.WriteFile("x.640", "abc");
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--transcript", File("transcript")});
  PtyProcess run(UploadRun(dir_, "x.640", device.LinePath()));
  const VtScreen& s = run.Screen();

  ASSERT_TRUE(run.WaitForText(2, 2, " no end mark (EOT) in archive - press space")) << s.Dump();
  EXPECT_TRUE(InnerAreaIs(s, {" no end mark (EOT) in archive - press space"}));
  EXPECT_TRUE(FrameAndStatusRowStand(s, banners_.title, "x.640"));
  Watch(run, milliseconds(700));
  EXPECT_TRUE(run.Running()) << "ended without the operator's Space";
  run.Send(" ");
  EXPECT_TRUE(run.WaitFor([&](const VtScreen& v) {
    return ShowsWrappedText(v, banners_.closing_text, 2, 78, 4);
  })) << s.Dump();
  EXPECT_TRUE(FieldIs(s, 2, 2, 78, " no end mark (EOT) in archive - press space"));
  const std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Code(1));

  // The line closed with the program: the device's record is complete.
  ASSERT_TRUE(device.WaitExit().has_value());
  EXPECT_EQ(Describe(ReadTranscript(File("transcript"))), "<10 >12 <12 <61 >61 <62 >62 <63 >63");
}

// A rehearsal against one device on one path: a completed run, then one that
// ends mid-upload, each a session of its own. For an ordinary user (not root)
// the device cannot open the line again while the finished run still holds it
// exclusively, and must keep it once that run lets go.
class ServingDeviceTest : public UploadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ServingDeviceTest, TakesRunAfterRunOnOnePath) {
  const bool as_ordinary_user = GetParam();
  std::string program = KAVENDO_DEVICE_BINARY;
  std::vector<std::string> args = {"--sessions", "2", "--output", File("received")};
  std::optional<PtyOptions::User> user;
  std::string kavendo = KAVENDO_BINARY;
  if (as_ordinary_user) {
    if (geteuid() != 0) GTEST_SKIP() << "the other case already runs as this ordinary user";
    user = OrdinaryUser();
    if (!user) GTEST_SKIP() << "running as root and there is no user nobody";
    program = "/usr/bin/setpriv";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "no setpriv to start the device with";
    ASSERT_EQ(chmod(dir_.Str().c_str(), 0777), 0);
    std::string why;
    const std::string device_binary = StartableBy(*user, KAVENDO_DEVICE_BINARY, dir_.Path(), why);
    if (device_binary.empty()) GTEST_SKIP() << why;
    kavendo = StartableBy(*user, KAVENDO_BINARY, dir_.Path(), why);
    if (kavendo.empty()) GTEST_SKIP() << why;
    args.insert(args.begin(),
                {"--reuid=" + std::to_string(user->uid), "--regid=" + std::to_string(user->gid),
                 "--clear-groups", device_binary});
  }
  dir_.WriteFile("x.640", "xyz\x04");
  dir_.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
  dir_.WriteFile("cut.640", "abc");
  DeviceProcess device(program, args);
  const auto run_as_user = [&](const std::string& archive) {
    PtyOptions options = UploadRun(dir_, archive, device.LinePath());
    options.program = kavendo;
    options.run_as = user;
    return options;
  };
  {
    PtyProcess run(run_as_user("x.640"));
    ASSERT_TRUE(EndsNormally(run));
  }
  const std::string first = "session 1: complete: 4 archive bytes\n";
  ASSERT_TRUE(device.WaitForOutput(first)) << device.Output();
  {
    PtyProcess run(run_as_user("cut.640"));
    ASSERT_TRUE(run.WaitForText(2, 2, " no end mark (EOT) in archive - press space"))
        << run.Screen().Dump();
    run.Send(" ");
    EXPECT_EQ(run.WaitExit(), ExitStatus::Code(1));
  }
  const std::optional<ExitStatus> device_status = device.WaitExit();
  ASSERT_TRUE(device_status.has_value());
  EXPECT_EQ(*device_status, ExitStatus::Code(1)) << "the second session ended early";
  EXPECT_EQ(
      device.Output(),
      first + "session 2: ended early: the line closed in the sending phase, 3 archive bytes\n");
  EXPECT_EQ(ReadWholeFile(File("received")), "abc");
}

INSTANTIATE_TEST_SUITE_P(Users, ServingDeviceTest, ::testing::Bool(), [](const auto& test) {
  return std::string(test.param ? "OrdinaryUser" : "ThisUser");
});

// A rehearsal on one path: a run broken while the device still owes an echo,
// then a run to the end. The echo the first run never read must not reach the
// second, nor anything the first sent the device: the device gets the archive
// alone, and its first byte back after DLE is DC2's echo.
TEST_F(UploadTest, ARunAfterABreakOnTheSamePathStartsOnACleanLine) {
  const std::string archive = "abcdef\r\n\x04";
  dir_.WriteFile("x.640", archive);
  dir_.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
  DeviceProcess device(KAVENDO_DEVICE_BINARY,
                       {"--serve", "--echo-delay-ms", "300", "--output", File("received"),
                        "--transcript", File("transcript")});
  {
    PtyProcess run(UploadRun(dir_, "x.640", device.LinePath()));
    // 'a' is back and 'b' went out: its echo is 300 ms away when the key comes.
    ASSERT_TRUE(run.WaitForText(2, 2, "a")) << run.Screen().Dump();
    run.Send("k");
    ASSERT_TRUE(run.WaitForText(2, 2, kBreakText)) << run.Screen().Dump();
    Watch(run, milliseconds(400));
    run.Send(" ");
    ASSERT_EQ(run.WaitExit(), ExitStatus::Code(1));
  }
  ASSERT_TRUE(device.WaitForOutput("session 1: ended early")) << device.Output();
  {
    PtyProcess run(UploadRun(dir_, "x.640", device.LinePath()));
    ASSERT_TRUE(EndsNormally(run));
  }
  ASSERT_TRUE(device.WaitForOutput("session 2: complete: 9 archive bytes\n")) << device.Output();
  EXPECT_EQ(ReadWholeFile(File("received")), archive);
  const std::string transcript = Describe(ReadTranscript(File("transcript")));
  EXPECT_EQ(transcript.rfind("<10 >12 <12 <61 >61", 0), 0u) << transcript;
}

// A slow device: each echo is a wait on the line with no deadline of its own,
// begun after the screen's show deadline passed. Such a wait sleeps: the run's
// processor time stays far below the upload's 3 s, which a timer that keeps
// firing once spent would spend spinning. (A fault check, not a speed goal.)
TEST_F(UploadTest, WaitsForASlowDeviceWithoutSpinning) {
  dir_.WriteFile("x.640", "0123456789\r\n0123456789\r\nabcdef\x04");  // 31 bytes
  dir_.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--echo-delay-ms", "100"});
  PtyProcess run(UploadRun(dir_, "x.640", device.LinePath()));
  ASSERT_TRUE(EndsNormally(run));
  EXPECT_LT(run.CpuTime(), seconds(1)) << run.CpuTime().count() << " us of processor time";
}

// A device still talking from before for 150 ms after the line opens: the
// clean start drops all of it, each byte putting off its end, so what the
// system sends and shows is the session's alone and the upload completes.
TEST_F(UploadTest, TheCleanStartOutlastsADeviceStillTalking) {
  const std::string archive = "abcdef\r\n\x04";
  dir_.WriteFile("x.640", archive);
  dir_.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--chatter-ms", "150", "--output", File("received"),
                                               "--transcript", File("transcript")});
  PtyProcess run(UploadRun(dir_, "x.640", device.LinePath()));
  ASSERT_TRUE(EndsNormally(run));
  ASSERT_TRUE(device.WaitForOutput("complete: 9 archive bytes\n")) << device.Output();
  EXPECT_EQ(ReadWholeFile(File("received")), archive);
  const std::string transcript = Describe(ReadTranscript(File("transcript")));
  // From the system: DLE first, and never a byte of the chatter ('*', 2Ah) back.
  EXPECT_EQ(transcript.find("<"), transcript.find("<10")) << transcript;
  EXPECT_EQ(transcript.find("<2A"), std::string::npos) << transcript;
}

// The loading screen is shown before the clean start drops anything: with the
// terminal's output held, the run stops at that show, and stale bytes on the
// line stay there however long it is held (past the clean start's most); once
// the output goes on, the screen comes and then the line is cleaned.
TEST_F(UploadTest, TheLoadingScreenIsShownBeforeTheCleanStart) {
  dir_.WriteFile("x.640", "ab\x04");
  PtyPair line;
  const int queue = open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(queue, 0);
  const auto waiting = [&] {
    int count = -1;
    return ioctl(queue, TIOCINQ, &count) == 0 ? count : -1;
  };
  line.Write(std::string(64, '*'));
  for (int i = 0; i < 100 && waiting() != 64; ++i) std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(waiting(), 64);
  PtyOptions options = UploadRun(dir_, "x.640", line.SlavePath());
  options.output_paused = true;
  PtyProcess run(options);
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(waiting(), 64) << "the line was cleaned before the screen could be shown";
  EXPECT_EQ(line.ReadBytes(1, milliseconds(0)), "") << "the start went on before the screen";
  run.PauseOutput(false);
  ASSERT_TRUE(run.WaitForText(62, 25, "break : any key")) << run.Screen().Dump();
  EXPECT_EQ(line.ReadBytes(1, milliseconds(3000)), "\x10");
  EXPECT_EQ(waiting(), 0);
  close(queue);
  run.Kill(SIGTERM);
  EXPECT_EQ(run.WaitExit(), ExitStatus::Signal(SIGTERM));
}

struct OtherEcho {
  const char* name;
  const char* mode;
  const char* shown;  // the echoes of "ab" EOT
  friend void PrintTo(const OtherEcho& e, std::ostream* out) { *out << e.mode; }
};

class OtherEchoTest : public UploadTest, public ::testing::WithParamInterface<OtherEcho> {};

TEST_P(OtherEchoTest, ShowsWhatCameBackAndCompletes) {
  dir_.WriteFile("x.640", "ab\x04");
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {std::string("--echo=") + GetParam().mode});
  PtyProcess run(UploadRun(dir_, "x.640", device.LinePath()));

  ASSERT_TRUE(run.WaitForText(27, 13, kCompletionText)) << run.Screen().Dump();
  const std::optional<ExitStatus> device_status = device.WaitExit();
  ASSERT_TRUE(device_status.has_value());
  EXPECT_EQ(*device_status, ExitStatus::Code(0)) << device.Output();
  const std::string shown = GetParam().shown;
  EXPECT_NE(ReplayUntil(run.Output(), [&](const VtScreen& v) { return InnerRow(v, 1) == shown; }),
            nullptr)
      << "never showed \"" << shown << "\"";
}

INSTANTIATE_TEST_SUITE_P(Echoes, OtherEchoTest,
                         ::testing::Values(OtherEcho{"Xor", "xor:20", "AB$"},
                                           OtherEcho{"Fixed", "fixed:41", "AAA"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(UploadTest, ArchiveThatCannotBeOpenedSendsNothingAndEndsWithStatusOne) {
  PtyPair line;
  PtyProcess run(UploadRun(dir_, "missing.640", line.SlavePath()));
  const VtScreen& s = run.Screen();

  ASSERT_TRUE(run.WaitForText(31, 13, kOpenFailureText)) << s.Dump();
  Watch(run, milliseconds(100));
  std::vector<std::string> rows(12);
  rows[11] = std::string(29, ' ') + kOpenFailureText;
  rows.push_back("missing.640");
  EXPECT_TRUE(InnerAreaIs(s, rows));
  EXPECT_TRUE(FrameAndStatusRowStand(s, banners_.title, "missing.640"));

  // Any key goes on: the closing text in the inner area, then on the cleared screen.
  // Each closing text stands for its pause, the first with the cursor restored.
  run.Send("q");
  EXPECT_TRUE(run.WaitFor(ShowsClosingTextInInnerArea)) << s.Dump();
  const auto first_shown = Clock::now();
  EXPECT_TRUE(FrameAndStatusRowStand(s, banners_.title, "missing.640"));
  EXPECT_TRUE(run.WaitFor(ShowsRestoredCursor)) << "the cursor during the closing pause";
  EXPECT_TRUE(run.WaitFor(ShowsClosingTextOnFullScreen)) << s.Dump();
  const auto second_shown = Clock::now();
  EXPECT_GE(second_shown - first_shown, kClosingPauseAtLeast);
  const std::optional<ExitStatus> status = run.WaitExit();
  EXPECT_GE(Clock::now() - second_shown, kClosingPauseAtLeast);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Code(1)) << "reported as an upload done";
  EXPECT_EQ(line.Received(), "") << "something went out on the line";
}

// A line that cannot be opened ends the run before the loading screen: one line
// on standard error names the port, the device and why; nothing goes out, no key
// is waited for, and the terminal is given back.
enum class Unopenable { kMissing, kDirectory, kRegularFile, kBusy, kNoPermission };

struct UnopenableLine {
  const char* name;
  Unopenable kind;
  friend void PrintTo(const UnopenableLine& u, std::ostream* out) { *out << u.name; }
};

class UnopenableLineTest : public UploadTest,
                           public ::testing::WithParamInterface<UnopenableLine> {};

std::string OwnCommand() {
  std::string command = ReadWholeFile("/proc/self/comm");
  if (!command.empty() && command.back() == '\n') command.pop_back();
  return command;
}

TEST_P(UnopenableLineTest, EndsBeforeTheLoadingScreenSayingWhy) {
  dir_.WriteFile("x.640", "ab\x04");
  PtyPair line;
  std::string path = line.SlavePath();
  std::string reason;
  int holder = -1;
  PtyOptions options = UploadRun(dir_, "x.640", path);
  switch (GetParam().kind) {
    case Unopenable::kMissing:
      path = File("no-such-tty");
      reason = ": No such file or directory";
      break;
    case Unopenable::kDirectory:
      path = dir_.MakeDir("folder").string();
      reason = ": Is a directory";
      break;
    case Unopenable::kRegularFile:
      path = dir_.WriteFile("plain", "").string();
      reason = ": not a serial line (Inappropriate ioctl for device)";
      break;
    case Unopenable::kBusy:
      holder = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(holder, 0);
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
      reason = " is in use by process " + std::to_string(getpid()) + " (" + OwnCommand() + ")";
      break;
    case Unopenable::kNoPermission:
      // Root opens any device: the run then goes as an ordinary user.
      if (geteuid() == 0) {
        options.run_as = OrdinaryUser();
        if (!options.run_as) GTEST_SKIP() << "running as root and there is no user nobody";
        ASSERT_EQ(chmod(dir_.Str().c_str(), 0755), 0);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        std::string why;
        options.program = StartableBy(*options.run_as, options.program, dir_.Path(), why);
        if (options.program.empty()) GTEST_SKIP() << why;
      } else {
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
      }
      if (geteuid() != 0 && access(path.c_str(), R_OK | W_OK) == 0)
        GTEST_SKIP() << "this user opens the line whatever its mode says";
      // Owned by root (or by this user, with no mode bit for anyone).
      reason = ": Permission denied - only root may open it";
      break;
  }
  options.env["KAVENDO_COM2"] = path;
  PtyProcess run(options);

  const std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value()) << "still running:\n" << run.Screen().Dump();
  EXPECT_EQ(*status, ExitStatus::Code(1));
  if (holder >= 0) close(holder);

  const std::string message = "kavendo: COM2 (" + path + ")" + reason;
  const std::string& out = run.Output();
  const std::size_t at = out.find(message);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(message, at + 1), std::string::npos) << "said more than once";
  const std::string after = out.substr(at + message.size());
  EXPECT_TRUE(after == "\r\n" || after == "\n") << "not the last line: \"" << after << "\"";
  // Before it: no frame, no status row, and the terminal already given back.
  VtScreen before;
  before.Feed(std::string_view(out).substr(0, at));
  EXPECT_FALSE(before.Contains("╔")) << before.Dump();
  EXPECT_FALSE(before.Contains("break : any key")) << before.Dump();
  EXPECT_TRUE(before.CursorVisible()) << "written before the terminal was given back";
  EXPECT_EQ(DescribeModeDifference(run.InitialModes(), run.TerminalModes()), "");
  EXPECT_EQ(line.Received(), "") << "something went out on the line";
}

INSTANTIATE_TEST_SUITE_P(Lines, UnopenableLineTest,
                         ::testing::Values(UnopenableLine{"Missing", Unopenable::kMissing},
                                           UnopenableLine{"Directory", Unopenable::kDirectory},
                                           UnopenableLine{"RegularFile", Unopenable::kRegularFile},
                                           UnopenableLine{"Busy", Unopenable::kBusy},
                                           UnopenableLine{"NoPermission",
                                                          Unopenable::kNoPermission}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace ktest
