// A run log on a disk that fills up: a run's line goes in whole or not at all,
// and a line after a fragment (left by an older writer) starts a line of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "harness.h"
#include "small_tmpfs.h"

namespace ktest {
namespace {

// The page the log ends in has this much room left, and no page is free.
constexpr std::size_t kRoomLeft = 100;
constexpr char kFragment[] = "2026-01-05T09:00:00+01:00 archive=\"cut.640\" port=COM2: dev";

// A completed run's line, and nothing after it.
const std::regex kCompletedLine(R"(\d{4}-\d\d-\d\dT[^\n]* archive="x\.640" [^\n]* status=0\n)");

std::string RunWithLog(TempDir& dir, const std::string& log) {
  DeviceProcess device(KAVENDO_DEVICE_BINARY);
  PtyOptions options = UploadRun(dir, "x.640", device.LinePath());
  options.env["KAVENDO_LOG"] = log;
  options.stderr_file = dir.Str() + "/stderr";
  PtyProcess run(options);
  EXPECT_TRUE(EndsNormally(run));
  return ReadWholeFile(options.stderr_file);
}

TEST(WholeLinesRunTest, AFullDiskTakesTheWholeLineOrNoneAndTheNextStartsItsOwn) {
  TempDir dir;
  const SmallTmpfs small(dir.Str() + "/small", "size=16k");
  if (!small.Mounted()) GTEST_SKIP() << small.WhyNot();
  dir.WriteFile("x.640", "ab\x04");
  dir.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
  const std::string earlier =
      std::string(4096 - kRoomLeft - sizeof kFragment, '#') + "\n" + kFragment;
  const std::string log = dir.WriteFile("small/run.log", earlier).string();
  dir.WriteFile("small/filler", std::string(3 * 4096, 'f'));

  EXPECT_EQ(RunWithLog(dir, log), "kavendo: run log " + log +
                                      ": No space left on device; this run's line is not in it\n");
  EXPECT_EQ(ReadWholeFile(log), earlier) << "a part of the line was kept";

  std::filesystem::remove(dir.Path() / "small/filler");
  EXPECT_EQ(RunWithLog(dir, log), "");
  const std::string text = ReadWholeFile(log);
  ASSERT_EQ(text.rfind(earlier + "\n", 0), 0u) << "not on a line of its own:\n" << text;
  EXPECT_TRUE(std::regex_match(text.substr(earlier.size() + 1), kCompletedLine)) << text;
}

}  // namespace
}  // namespace ktest
