// What a run leaves behind when asked to: one line appended to KAVENDO_LOG at
// every kind of end, and in KAVENDO_TRACE every byte on the line, which must be
// what the device itself saw, byte for byte and in order. Each end also gives
// the terminal's title back.
#include <gtest/gtest.h>

#include <csignal>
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
  int status;  // as the log gives it
  friend void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }
};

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

class RunLogTest : public ::testing::TestWithParam<LogCase> {};

// Every one of these ends also gives the user's title back after the last one
// the run set.
TEST_P(RunLogTest, AppendsOneLineAtTheEndAndGivesTheTitleBack) {
  const LogCase& c = GetParam();
  TempDir dir;
  dir.WriteFile("x.640", "ab\x04");
  dir.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
  const std::string log = dir.WriteFile("run.log", "an earlier run\n").string();
  std::optional<DeviceProcess> device;
  std::optional<PtyPair> silent;
  std::string line_path;
  if (c.device) {
    device.emplace(KAVENDO_DEVICE_BINARY);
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
      R"re((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d) archive="([^"]*)" port=COM2: )re"
      R"re(device="([^"]*)" sent=(\d+/\d+) duration=(\d+\.\d\d)s end="([^"]*)" status=(\d+)\n)re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(added, m, form)) << added;
  const std::time_t logged = ParseIsoTime(m[1]);
  EXPECT_GE(logged, started - 1) << m[1];
  EXPECT_LE(logged, std::time(nullptr) + 1) << m[1];
  EXPECT_EQ(m[2], std::string(c.archive));
  EXPECT_EQ(m[3], line_path);
  EXPECT_EQ(m[4], std::string(c.sent));
  EXPECT_LT(std::stod(m[5]), 60.0);
  EXPECT_EQ(m[6], std::string(c.end));
  EXPECT_EQ(std::stoi(m[7]), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunLogTest,
    ::testing::Values(LogCase{"Completed", "x.640", true,
                              [](PtyProcess& run) { ASSERT_TRUE(EndsNormally(run)); },
                              ExitStatus::Code(0), "3/3", "completed", 0},
                      LogCase{"Break", "x.640", false,
                              [](PtyProcess& run) {
                                AwaitLoadingScreen(run);
                                run.Send("k");
                                Await(run, 2, 2, kBreakText);
                                run.Send(" ");
                              },
                              ExitStatus::Code(1), "0/3", "break", 1},
                      LogCase{"CtrlC", "x.640", false,
                              [](PtyProcess& run) {
                                AwaitLoadingScreen(run);
                                run.Send("\x03");
                              },
                              ExitStatus::Code(255), "0/3", "ctrl-c", 255},
                      LogCase{"Sigterm", "x.640", false,
                              [](PtyProcess& run) {
                                AwaitLoadingScreen(run);
                                run.Kill(SIGTERM);
                              },
                              ExitStatus::Signal(SIGTERM), "0/3", "SIGTERM", 128 + SIGTERM},
                      // Reading a process's own memory at offset 0 fails: run-time error 100.
                      LogCase{"RunTimeError", "/proc/self/mem", true, [](PtyProcess&) {},
                              ExitStatus::Code(100), "0/0", "run-time error 100", 100}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(LineTraceTest, HoldsWhatTheDeviceSawByteForByte) {
  TempDir dir;
  dir.WriteFile("x.640", "hi\xC1\x04");
  dir.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
  const std::string transcript = dir.Str() + "/transcript";
  const std::string trace = dir.Str() + "/trace";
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
