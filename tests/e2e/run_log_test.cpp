// What a run leaves behind when asked to: one line appended to KAVENDO_LOG at
// every kind of end, with the archive's digest and how its echoes came back,
// and in KAVENDO_TRACE every byte on the line, which must be what the device
// itself saw, byte for byte and in order. Each end also gives the terminal's
// title back. A log or trace that cannot take data never holds the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iomanip>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace ktest {
namespace {

using Act = std::function<void(PtyProcess&)>;

void Await(PtyProcess& run, int col, int row, std::string_view text) {
  ASSERT_TRUE(run.WaitForText(col, row, text)) << run.Screen().Dump();
}

// The loading screen stands and the wait for the device has begun.
void AwaitLoadingScreen(PtyProcess& run) {
  Await(run, 62, 25, "break : any key");
  ASSERT_TRUE(run.WaitFor([&run](const VtScreen&) {
    return run.Output().find("waiting for the device\a") != std::string::npos;
  })) << run.Output();
}

struct LogCase {
  const char* name;
  const char* archive;  // the first argument
  bool device;          // a device that answers; otherwise a line nobody answers on
  Act act;
  ExitStatus exit;
  const char* sent;
  const char* end;
  const char* transfer;  // how far the transfer got, whatever the end
  int status;            // as the log gives it
  std::vector<std::string> device_args = {};
  const char* contents = "ab\x04";
  const char* echoes = "echo_mismatches=0";  // the echo fields as logged
  const char* title_count = nullptr;         // the count the titles end with
  friend void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }
};

// The SHA-256 of `bytes` in hex, as sha256sum computes it.
std::string Sha256Of(TempDir& dir, const std::string& bytes) {
  const std::string file = dir.WriteFile("sent.bin", bytes).string();
  std::FILE* pipe = popen(("sha256sum " + file).c_str(), "r");
  if (pipe == nullptr) return "no sha256sum";
  char hex[65] = {};
  const std::size_t n = std::fread(hex, 1, 64, pipe);
  pclose(pipe);
  return std::string(hex, n);
}

// Seconds since the epoch of "2026-12-22T10:04:05+01:00".
std::time_t ParseIsoTime(const std::string& text) {
  std::tm parts{};
  std::istringstream in(text);
  in >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%S");
  const int sign = text[19] == '-' ? -1 : 1;
  const int offset =
      sign * (std::stoi(text.substr(20, 2)) * 3600 + std::stoi(text.substr(23, 2)) * 60);
  return timegm(&parts) - offset;
}

// A device that echoes otherwise (kavendo-device --echo MODE): every echo is
// shown and the wrong ones counted, and the run completes as it always did.
LogCase EchoCase(const char* name, const char* mode, const char* contents, const char* echoes,
                 const char* title_count) {
  return {name,
          "x.640",
          true,
          [](PtyProcess& run) { ASSERT_TRUE(EndsNormally(run)); },
          ExitStatus::Code(0),
          "3/3",
          "completed",
          "completed",
          0,
          {"--echo", mode},
          contents,
          echoes,
          title_count};
}

class RunLogTest : public ::testing::TestWithParam<LogCase> {};

// Every one of these ends also gives the user's title back after the last one
// the run set.
TEST_P(RunLogTest, AppendsOneLineAtTheEndAndGivesTheTitleBack) {
  const LogCase& c = GetParam();
  TempDir dir;
  dir.WriteFile("x.640", c.contents);
  dir.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
  const std::string log = dir.WriteFile("run.log", "an earlier run\n").string();
  std::optional<DeviceProcess> device;
  std::optional<PtyPair> silent;
  std::string line_path;
  if (c.device) {
    device.emplace(KAVENDO_DEVICE_BINARY, c.device_args);
    line_path = device->LinePath();
  } else {
    silent.emplace();
    line_path = silent->SlavePath();
  }
  PtyOptions options = UploadRun(dir, c.archive, line_path);
  options.env["KAVENDO_LOG"] = log;
  const std::time_t started = std::time(nullptr);
  PtyProcess run(options);
  c.act(run);
  const std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value()) << run.Screen().Dump();
  EXPECT_EQ(*status, c.exit);
  const std::string& out = run.Output();
  const std::size_t last_title = out.rfind("\x1b]2;");
  ASSERT_NE(last_title, std::string::npos) << "no title was set";
  EXPECT_NE(out.find("\x1b[23;0t", last_title), std::string::npos)
      << "the title was not given back";

  const std::string text = ReadWholeFile(log);
  ASSERT_EQ(text.rfind("an earlier run\n", 0), 0u) << "not appended:\n" << text;
  const std::string added = text.substr(15);
  ASSERT_FALSE(added.empty());
  EXPECT_EQ(added.find('\n'), added.size() - 1) << "not one line:\n" << added;
  const std::regex form(
      R"re((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d) archive="([^"]*)" port="COM2:" )re"
      R"re(device="([^"]*)" sent=((\d+)/\d+)(?: sha256=([0-9a-f]{64}))? )re"
      R"re((echo_mismatches=\d+(?: mismatch_at=\d+ mismatch_sent=0x[0-9A-F]{2} )re"
      R"re(mismatch_echo=0x[0-9A-F]{2})?) duration=(\d+\.\d\d)s end="([^"]*)" transfer=(\w+) )re"
      R"re(status=(\d+)\n)re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(added, m, form)) << added;
  const std::time_t logged = ParseIsoTime(m[1]);
  EXPECT_GE(logged, started - 1) << m[1];
  EXPECT_LE(logged, std::time(nullptr) + 1) << m[1];
  EXPECT_EQ(m[2], std::string(c.archive));
  EXPECT_EQ(m[3], line_path);
  EXPECT_EQ(m[4], std::string(c.sent));
#ifdef KAVENDO_LOGS_SHA256
  // Of the archive bytes sent, however far the run got; nothing sent, no digest.
  if (m[5] == "0") {
    EXPECT_FALSE(m[6].matched) << m[6];
  } else {
    EXPECT_EQ(m[6], Sha256Of(dir, std::string(c.contents).substr(0, std::stoul(m[5]))));
  }
#else
  EXPECT_FALSE(m[6].matched) << "a digest from a build without one";
#endif
  EXPECT_EQ(m[7], std::string(c.echoes));
  EXPECT_LT(std::stod(m[8]), 60.0);
  EXPECT_EQ(m[9], std::string(c.end));
  EXPECT_EQ(m[10], std::string(c.transfer));
  EXPECT_EQ(std::stoi(m[11]), c.status);

  // The titles carry the count of wrong echoes once there is one.
  const std::vector<std::string> titles = TitlesIn(out).titles;
  bool counted = false;
  for (const std::string& title : titles) {
    if (c.title_count == nullptr) {
      EXPECT_EQ(title.find("echo mismatch"), std::string::npos) << title;
    } else if (title.ends_with(std::string(" ") + c.title_count)) {
      counted = true;
    }
  }
  if (c.title_count != nullptr) {
    EXPECT_TRUE(counted) << "no title says " << c.title_count;
    EXPECT_TRUE(titles.back().ends_with(c.title_count)) << titles.back();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunLogTest,
    ::testing::Values(LogCase{"Completed", "x.640", true,
                              [](PtyProcess& run) { ASSERT_TRUE(EndsNormally(run)); },
                              ExitStatus::Code(0), "3/3", "completed", "completed", 0},
                      // The window closed at the info viewer: the machine has it all.
                      LogCase{"HangUpAtTheInfoViewer", "x.640", true,
                              [](PtyProcess& run) {
                                ASSERT_TRUE(run.WaitFor(ShowsCompletion)) << run.Screen().Dump();
                                run.Send(" ");
                                Await(run, 2, 2, "info3");
                                run.Kill(SIGHUP);
                              },
                              ExitStatus::Signal(SIGHUP), "3/3", "SIGHUP", "completed",
                              128 + SIGHUP},
                      // Every byte went out, and the archive had no end mark: the
                      // transfer broke off before its completion screen.
                      LogCase{"NoEndMark",
                              "x.640",
                              true,
                              [](PtyProcess& run) {
                                Await(run, 2, 2, " no end mark (EOT) in archive - press space");
                                run.Send(" ");
                              },
                              ExitStatus::Code(1),
                              "2/2",
                              "no end mark",
                              "broken",
                              1,
                              {},
                              "ab"},
                      LogCase{"Break", "x.640", false,
                              [](PtyProcess& run) {
                                AwaitLoadingScreen(run);
                                run.Send("k");
                                Await(run, 2, 2, kBreakText);
                                run.Send(" ");
                              },
                              ExitStatus::Code(1), "0/3", "break", "none", 1},
                      LogCase{"CtrlC", "x.640", false,
                              [](PtyProcess& run) {
                                AwaitLoadingScreen(run);
                                run.Send("\x03");
                              },
                              ExitStatus::Code(255), "0/3", "ctrl-c", "none", 255},
                      LogCase{"Sigterm", "x.640", false,
                              [](PtyProcess& run) {
                                AwaitLoadingScreen(run);
                                run.Kill(SIGTERM);
                              },
                              ExitStatus::Signal(SIGTERM), "0/3", "SIGTERM", "none", 128 + SIGTERM},
                      // Reading a process's own memory at offset 0 fails: run-time error 100.
                      LogCase{"RunTimeError", "/proc/self/mem", true, [](PtyProcess&) {},
                              ExitStatus::Code(100), "0/0", "run-time error 100", "none", 100},
                      EchoCase("EchoesFlipped", "xor:20", "ab\x04",
                               "echo_mismatches=3 mismatch_at=0 mismatch_sent=0x61 "
                               "mismatch_echo=0x41",
                               "3 echo mismatches"),
                      EchoCase("EchoesFixed", "fixed:41", "Ab\x04",
                               "echo_mismatches=2 mismatch_at=1 mismatch_sent=0x62 "
                               "mismatch_echo=0x41",
                               "2 echo mismatches")),
    [](const auto& test) { return std::string(test.param.name); });

// A log or trace that cannot take data: the run completes as ever, and one line
// on standard error at its end names the file and why.
enum class Blocked { kFifoWithoutReader, kFullDevice, kReadOnly, kLinkByAnother };

struct SideFileCase {
  const char* name;
  const char* variable;
  Blocked blocked;
  const char* message;  // after "kavendo: " and before the file's path
  const char* reason;   // after the path
  friend void PrintTo(const SideFileCase& c, std::ostream* out) { *out << c.name; }
};

class SideFileTest : public ::testing::TestWithParam<SideFileCase> {};

constexpr char kLinkRefused[] = "a symbolic link in a folder others may write; not followed";

TEST_P(SideFileTest, NeverHoldsTheRunAndIsNamedOnceAtTheEnd) {
  const SideFileCase& c = GetParam();
  TempDir dir;
  dir.WriteFile("x.640", "ab\x04");
  dir.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
  DeviceProcess device(KAVENDO_DEVICE_BINARY);
  PtyOptions options = UploadRun(dir, "x.640", device.LinePath());
  std::string path = dir.Str() + "/side";
  switch (c.blocked) {
    case Blocked::kFifoWithoutReader:
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
      break;
    case Blocked::kFullDevice:
      path = "/dev/full";
      break;
    case Blocked::kReadOnly:
      dir.WriteFile("side", "");
      ASSERT_EQ(chmod(path.c_str(), 0444), 0);
      // Root writes a read-only file all the same: run as an ordinary user.
      if (geteuid() == 0) {
        options.run_as = OrdinaryUser();
        if (!options.run_as) GTEST_SKIP() << "running as root and there is no user nobody";
        ASSERT_EQ(chmod(dir.Str().c_str(), 0777), 0);
        ASSERT_EQ(chmod(device.LinePath().c_str(), 0666), 0);
        std::string why;
        options.program = StartableBy(*options.run_as, options.program, dir.Path(), why);
        if (options.program.empty()) GTEST_SKIP() << why;
      }
      break;
    case Blocked::kLinkByAnother: {
      // Planted by another user in a folder all may write, to a file of root's.
      const std::optional<PtyOptions::User> other = OrdinaryUser();
      if (geteuid() != 0 || !other) GTEST_SKIP() << "only root can plant a link as another";
      dir.WriteFile("secret", "secret\n");
      ASSERT_EQ(symlink((dir.Str() + "/secret").c_str(), path.c_str()), 0);
      ASSERT_EQ(lchown(path.c_str(), other->uid, other->gid), 0);
      ASSERT_EQ(chmod(dir.Str().c_str(), 0777), 0);
      break;
    }
  }
  options.env[c.variable] = path;
  options.stderr_file = dir.Str() + "/stderr";
  PtyProcess run(options);
  ASSERT_TRUE(EndsNormally(run));
  EXPECT_EQ(ReadWholeFile(options.stderr_file),
            std::string("kavendo: ") + c.message + " " + path + ": " + c.reason + "\n");
  if (c.blocked == Blocked::kLinkByAnother) {
    EXPECT_EQ(ReadWholeFile(dir.Path() / "secret"), "secret\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SideFileTest,
    ::testing::Values(SideFileCase{"LogFifo", "KAVENDO_LOG", Blocked::kFifoWithoutReader, "run log",
                                   "a FIFO that nobody reads"},
                      SideFileCase{"TraceFifo", "KAVENDO_TRACE", Blocked::kFifoWithoutReader,
                                   "trace", "a FIFO that nobody reads"},
                      SideFileCase{"LogFull", "KAVENDO_LOG", Blocked::kFullDevice, "run log",
                                   "No space left on device; this run's line is not in it"},
                      SideFileCase{"TraceFull", "KAVENDO_TRACE", Blocked::kFullDevice, "trace",
                                   "No space left on device; the rest of the run is not in it"},
                      SideFileCase{"LogReadOnly", "KAVENDO_LOG", Blocked::kReadOnly, "run log",
                                   "Permission denied"},
                      SideFileCase{"TraceReadOnly", "KAVENDO_TRACE", Blocked::kReadOnly, "trace",
                                   "Permission denied"},
                      SideFileCase{"LogLinkByAnother", "KAVENDO_LOG", Blocked::kLinkByAnother,
                                   "run log", kLinkRefused},
                      SideFileCase{"TraceLinkByAnother", "KAVENDO_TRACE", Blocked::kLinkByAnother,
                                   "trace", kLinkRefused}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(LineTraceTest, HoldsWhatTheDeviceSawByteForByte) {
  TempDir dir;
  dir.WriteFile("x.640", "hi\xC1\x04");
  dir.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
  const std::string transcript = dir.Str() + "/transcript";
  // A trace file left by an earlier run is started afresh.
  const std::string trace = dir.WriteFile("trace", "0 > 99\n").string();
  DeviceProcess device(KAVENDO_DEVICE_BINARY,
                       {"--before-dc2", "41,C2", "--before-esc", "43", "--transcript", transcript});
  PtyOptions options = UploadRun(dir, "x.640", device.LinePath());
  options.env["KAVENDO_TRACE"] = trace;
  PtyProcess run(options);
  ASSERT_TRUE(EndsNormally(run));
  ASSERT_TRUE(device.WaitExit().has_value());

  // Each side writes '>' for what it sent and '<' for what it received.
  std::vector<LineEvent> seen = ReadTranscript(transcript);
  for (LineEvent& e : seen) e.direction = e.direction == '<' ? '>' : '<';
  const std::string text = ReadWholeFile(trace);
  // The header's time in the log's form, offset with a colon.
  ASSERT_TRUE(std::regex_search(
      text,
      std::regex(R"(^# kavendo line trace from \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d: )")))
      << text;
  const std::vector<LineEvent> traced = ParseTranscript(text.substr(text.find('\n') + 1));
  EXPECT_EQ(Describe(traced), Describe(seen));
  for (std::size_t i = 1; i < traced.size(); ++i)
    EXPECT_GE(traced[i].micros, traced[i - 1].micros) << "event " << i;
}

}  // namespace
}  // namespace ktest
