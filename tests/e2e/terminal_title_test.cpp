// The run's progress in the terminal's title, read from the bytes the terminal
// receives: the phases and counts of a paced transfer, the user's own title
// saved before the first and given back at the end, and no title at all where
// the terminal cannot take one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"

namespace ktest {
namespace {

const std::string kSaveTitle = "\x1b[22;0t";
const std::string kRestoreTitle = "\x1b[23;0t";
const std::string kSetTitle = "\x1b]2;";

std::size_t Count(const std::string& out, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
  return n;
}

// 1000 bytes and EOT, at 9600 baud: about two seconds of sending.
TEST(TerminalTitleTest, FollowsAPacedTransferAndGivesTheUsersTitleBack) {
  TempDir dir;
  std::string archive;
  while (archive.size() < 1000) archive += "0123456789abcdefghijklmnopqrstuvwxyz\r\n";
  archive.resize(1000);
  dir.WriteFile("x.640", archive + "\x04");
  dir.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
  DeviceProcess device(KAVENDO_DEVICE_BINARY, {"--baud", "9600"});
  PtyProcess run(UploadRun(dir, "x.640", device.LinePath()));
  ASSERT_TRUE(EndsNormally(run));

  const std::string& out = run.Output();
  const TitleOutput found = TitlesIn(out);
  ASSERT_GE(found.titles.size(), 4u) << Joined(found.titles);
  SCOPED_TRACE("titles:\n" + Joined(found.titles));
  EXPECT_EQ(Count(out, kSaveTitle), 1u);
  EXPECT_EQ(Count(out, kRestoreTitle), 1u);
  EXPECT_LT(out.find(kSaveTitle), found.at.front()) << "the user's title was not saved first";
  EXPECT_GT(out.find(kRestoreTitle), found.at.back()) << "a title came after the give-back";

  const std::vector<std::string>& t = found.titles;
  EXPECT_EQ(t[0], "kavendo COM2: x.640 waiting for the device");
  EXPECT_EQ(t[t.size() - 3], "kavendo COM2: x.640 closing handshake 1.0/1.0 KB");
  EXPECT_EQ(t[t.size() - 2], "kavendo COM2: x.640 done 1.0 KB");
  // The closing text waits for nothing, and the title says so.
  EXPECT_EQ(t.back(), "kavendo COM2: x.640 done 1.0 KB ending");

  // Between them the sending titles: the share grows, and the time left is what
  // the rest needs at 9600 baud, a byte and its echo of ten bits each.
  const std::regex sending(
      R"(kavendo COM2: x\.640 (\d+)% (\d+\.\d)/1\.0 KB (?:(\d+) B/s )?(\d+):(\d\d) left)");
  int last_percent = -1;
  int with_rate = 0;
  for (std::size_t i = 1; i + 3 < t.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(t[i], m, sending)) << t[i];
    const int percent = std::stoi(m[1]);
    EXPECT_GE(percent, last_percent) << t[i];
    EXPECT_LE(percent, 100) << t[i];
    last_percent = percent;
    EXPECT_NEAR(std::stod(m[2]), 1001.0 * percent / 100 / 1024, 0.06) << t[i];
    const double left = std::stoi(m[4]) * 60 + std::stoi(m[5]);
    EXPECT_NEAR(left, 1001.0 * (100 - percent) / 100 * 20 / 9600, 1.0) << t[i];
    if (m[3].matched) {
      ++with_rate;
      // Two frames a byte is the most a paced line carries.
      EXPECT_GT(std::stoi(m[3]), 0) << t[i];
      EXPECT_LE(std::stoi(m[3]), 9600 / 20 + 10) << t[i];
    }
  }
  EXPECT_GE(with_rate, 3);
  // A title per byte would slow the loop: they come a few times a second.
  EXPECT_LT(t.size() - 4, 40u);
}

struct TitleCase {
  const char* name;
  EnvOverrides env;
  const char* file;        // the archive on disk; the argument is always x.640
  const char* last_title;  // nullptr: no title sequence at all
  friend void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.name; }
};

class TitleWhereTest : public ::testing::TestWithParam<TitleCase> {};

// A break before the device answered: the last title says so, and an archive
// path whose prefix (from the environment) holds control bytes and a byte that
// is not UTF-8 reaches the title escaped.
TEST_P(TitleWhereTest, BreakEndsWithItsTitleOrNoneAtAll) {
  TempDir dir;
  dir.WriteFile(GetParam().file, "ab\x04");
  PtyPair line;
  PtyOptions options = UploadRun(dir, "x.640", line.SlavePath());
  for (const auto& [name, value] : GetParam().env) options.env[name] = value;
  PtyProcess run(options);
  ASSERT_TRUE(run.WaitForText(62, 25, "break : any key")) << run.Screen().Dump();
  run.Send("k");
  ASSERT_TRUE(run.WaitForText(2, 2, kBreakText)) << run.Screen().Dump();
  run.Send(" ");
  ASSERT_TRUE(run.WaitExit().has_value());

  const std::string& out = run.Output();
  const TitleOutput found = TitlesIn(out);
  if (GetParam().last_title == nullptr) {
    EXPECT_EQ(out.find(kSetTitle), std::string::npos);
    EXPECT_EQ(out.find(kSaveTitle), std::string::npos);
    EXPECT_EQ(out.find(kRestoreTitle), std::string::npos);
    return;
  }
  ASSERT_FALSE(found.titles.empty());
  EXPECT_EQ(found.titles.back(), GetParam().last_title);
  EXPECT_GT(out.find(kRestoreTitle), found.at.back());
  EXPECT_EQ(out.find(std::string("\x1b[31m\a")), std::string::npos) << "the name acted raw";
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TitleWhereTest,
    ::testing::Values(TitleCase{"Xterm",
                                {{"X.640", "t\x1b[31m\a\xff"}},
                                "t\x1b[31m\a\xffx.640",
                                "kavendo COM2: t\\x1B[31m\\x07\\xFFx.640 break at 0.0/0.0 KB "
                                "ending"},
                      TitleCase{"LinuxConsole", {{"TERM", "linux"}}, "x.640", nullptr},
                      TitleCase{"Dumb", {{"TERM", "dumb"}}, "x.640", nullptr},
                      TitleCase{"TurnedOff", {{"KAVENDO_TITLE", "off"}}, "x.640", nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace ktest

namespace ktest {
namespace {

// A terminal smaller than the screen shows what fits; the title says so while
// it is small, and standard error once more at the end.
TEST(SmallTerminalTest, TheTitleAndTheEndSayTheTerminalIsTooSmall) {
  TempDir dir;
  dir.WriteFile("x.640", "ab\x04");
  dir.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
  DeviceProcess device(KAVENDO_DEVICE_BINARY);
  PtyOptions options = UploadRun(dir, "x.640", device.LinePath());
  options.cols = 60;
  options.rows = 20;
  options.stderr_file = dir.Str() + "/stderr";
  PtyProcess run(options);
  ASSERT_TRUE(run.WaitFor([](const VtScreen& s) { return s.Contains("OK! , nyomjon space-t !"); }))
      << run.Screen().Dump();
  run.Send(" ");
  Watch(run, std::chrono::milliseconds(300));
  run.Send("\x1b");
  ASSERT_EQ(run.WaitExit(), std::optional<ExitStatus>(ExitStatus::Code(0)));
  const std::vector<std::string> titles = TitlesIn(run.Output()).titles;
  ASSERT_FALSE(titles.empty());
  for (const std::string& title : titles) {
    EXPECT_NE(title.find(" (terminal 60\u00d720; 80\u00d725 needed)"), std::string::npos) << title;
  }
  EXPECT_EQ(ReadWholeFile(options.stderr_file),
            "kavendo: terminal 60\u00d720; 80\u00d725 needed: the screen's right columns or bottom "
            "rows were not shown\n");
}

}  // namespace
}  // namespace ktest
