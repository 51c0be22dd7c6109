// An archive with bytes after its EOT: the upload ends at the EOT, and the log
// and the title measure the run against what it sends, not the file's size.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace ktest {
namespace {

// 400 bytes and EOT, then 600 that are never sent, at 9600 baud: under a
// second of sending, a few titles on the way.
TEST(EndMarkMeasureTest, ARunWithBytesAfterItsEotIsMeasuredToTheEot) {
  TempDir dir;
  std::string archive;
  while (archive.size() < 400) archive += "N10 G01 X12.5 Y-3\r\n";
  archive.resize(400);
  std::string after;
  while (after.size() < 600) after += "% after the end mark\r\n";
  after.resize(600);
  dir.WriteFile("x.640", archive + "\x04" + after);
  dir.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--baud", "9600"});
  PtyOptions options = UploadRun(dir, "x.640", device.LinePath());
  options.env["KAVENDO_LOG"] = dir.Str() + "/runs.log";
  PtyProcess run(options);
  ASSERT_TRUE(EndsNormally(run)) << run.Screen().Dump();
  ASSERT_EQ(run.WaitExit(), ExitStatus::Code(0));

  const std::string log = ReadWholeFile(dir.Path() / "runs.log");
  EXPECT_NE(log.find(" sent=401/401 "), std::string::npos) << log;
  EXPECT_NE(log.find(" transfer=completed "), std::string::npos) << log;

  const std::vector<std::string> t = TitlesIn(run.Output()).titles;
  SCOPED_TRACE("titles:\n" + Joined(t));
  ASSERT_GE(t.size(), 4u);
  EXPECT_EQ(t[t.size() - 3], "kavendo COM2: x.640 closing handshake 0.4/0.4 KB");
  // Each sending title's share is of the 401 bytes, and the time left is theirs.
  const std::regex sending(
      R"(kavendo COM2: x\.640 (\d+)% (\d+\.\d)/0\.4 KB (?:\d+ B/s )?(\d+):(\d\d) left)");
  int sending_titles = 0;
  for (std::size_t i = 1; i + 3 < t.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(t[i], m, sending)) << t[i];
    ++sending_titles;
    const int percent = std::stoi(m[1]);
    EXPECT_NEAR(std::stod(m[2]), 401.0 * percent / 100 / 1024, 0.06) << t[i];
    const double left = std::stoi(m[3]) * 60 + std::stoi(m[4]);
    EXPECT_NEAR(left, 401.0 * (100 - percent) / 100 * 20 / 9600, 1.0) << t[i];
  }
  EXPECT_GE(sending_titles, 1);
}

}  // namespace
}  // namespace ktest
