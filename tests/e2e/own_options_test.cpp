// --help and --version on their own: the text on standard output, status 0, and
// not one byte to the terminal. Any other words are the archive and the port.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace ktest {
namespace {

struct OwnOption {
  const char* name;
  const char* option;
  std::vector<std::string> shown;  // what standard output holds, in this order
  bool whole;                      // and nothing else
  friend void PrintTo(const OwnOption& o, std::ostream* out) { *out << o.option; }
};

class OwnOptionTest : public ::testing::TestWithParam<OwnOption> {};

TEST_P(OwnOptionTest, PrintsToStandardOutputAndLeavesTheTerminalAlone) {
  TempDir dir;
  PtyOptions options = KavendoRun(dir, {GetParam().option});
  options.stdout_file = dir.Str() + "/stdout";
  PtyProcess run(options);
  const std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value()) << run.Screen().Dump();
  EXPECT_EQ(*status, ExitStatus::Code(0));
  EXPECT_EQ(run.Output(), "") << "the terminal got something";
  EXPECT_EQ(DescribeModeDifference(run.InitialModes(), run.TerminalModes()), "");

  const std::string out = ReadWholeFile(options.stdout_file);
  std::size_t at = 0;
  for (const std::string& part : GetParam().shown) {
    at = out.find(part, at);
    ASSERT_NE(at, std::string::npos) << "no \"" << part << "\" in order in:\n" << out;
  }
  EXPECT_EQ(out.back(), '\n');
  if (GetParam().whole) {
    EXPECT_EQ(out, GetParam().shown.front());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, OwnOptionTest,
    ::testing::Values(
        OwnOption{"Help",
                  "--help",
                  {"usage: kavendo ARCHIVE PORT", "9600 baud, 7 data bits, odd parity, 1 stop bit",
                   "/etc/kavendo.conf", "kavendo/kavendo.conf", "KAVENDO_COM1", "KAVENDO_COM1_NAME",
                   "KAVENDO_DRIVE_C", "KAVENDO_CODEPAGE", "KAVENDO_SOUND", "KAVENDO_TITLE",
                   "KAVENDO_LOG", "KAVENDO_TRACE", "ESCDELAY", "Exit status", "kavendo --ports",
                   "kavendo --ports --probe"},
                  false},
        OwnOption{"Version", "--version", {"kavendo " KAVENDO_VERSION "\n"}, true}),
    [](const auto& test) { return std::string(test.param.name); });

// Text that cannot be written is a failure, not a silent success.
TEST(OwnOptions, OutputThatCannotBeWrittenEndsWithStatusOne) {
  TempDir dir;
  PtyOptions options = KavendoRun(dir, {"--help"});
  options.stdout_file = "/dev/full";
  PtyProcess run(options);
  const std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Code(1));
  EXPECT_NE(run.Output().find("kavendo: standard output: No space left on device"),
            std::string::npos)
      << run.Output();
}

// With a second word the options are an archive and a port like any other.
TEST(OwnOptions, WithAnotherWordTheyAreTheArchiveAndThePort) {
  TempDir dir;
  PtyProcess run(KavendoRun(dir, {"--help", "--version"}));
  ASSERT_TRUE(run.WaitFor(ShowsPortError)) << run.Screen().Dump();
  run.Send("\r");
  const std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Code(1));
}

}  // namespace
}  // namespace ktest
