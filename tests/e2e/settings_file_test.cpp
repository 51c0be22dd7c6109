// The settings files as an operator sets a shop up: the system's file, then the
// user's, then the environment, each later one overriding; and a setting that is
// not understood ends the run before the screen with its one line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "harness.h"

namespace ktest {
namespace {

// The program run from `dir` with its two settings files there.
PtyOptions WithSettingsFiles(const TempDir& dir, std::vector<std::string> args) {
  PtyOptions options = KavendoRun(dir, std::move(args));
  options.env["KAVENDO_SYSTEM_CONF"] = dir.Str() + "/etc/kavendo.conf";
  options.env["XDG_CONFIG_HOME"] = dir.Str() + "/config";
  options.stderr_file = dir.Str() + "/stderr";
  return options;
}

// The shop's file maps COM2 to the device and names it; the user's names the
// line of COM3 wrongly, which an upload to COM2 never looks at; the environment
// overrides the log the shop's file sets. The name stands in the title and log.
TEST(SettingsFileTest, MapsAndNamesAPortForAnUpload) {
  TempDir dir;
  dir.WriteFile("x.640", "ab\x04");
  dir.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
  DeviceProcess device(KAVENDO_DEVICE_BINARY);
  dir.WriteFile("etc/kavendo.conf", "# the shop\nKAVENDO_COM2=" + device.LinePath() +
                                        "\nKAVENDO_COM2_NAME=mill-3\nKAVENDO_LOG=" + dir.Str() +
                                        "/shop.log\n");
  dir.WriteFile("config/kavendo/kavendo.conf", "KAVENDO_COM3=tcp://nowhere:port\n");
  PtyOptions options = WithSettingsFiles(dir, {"x.640", "com2:"});
  options.env["KAVENDO_COM2"] = std::nullopt;  // else the harness's unreachable path overrides
  options.env["KAVENDO_LOG"] = dir.Str() + "/mine.log";
  PtyProcess run(options);
  ASSERT_TRUE(EndsNormally(run));
  EXPECT_NE(run.Output().find("\x1b]2;kavendo mill-3 (COM2:) x.640 done"), std::string::npos)
      << run.Output();
  const std::string log = ReadWholeFile(dir.Path() / "mine.log");
  EXPECT_NE(
      log.find(" port=\"COM2:\" machine=\"mill-3\" device=\"" + device.LinePath() + "\" sent=3/3 "),
      std::string::npos)
      << log;
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "shop.log"));
}

// A FIFO in a settings file's place is refused at once, not waited on.
TEST(SettingsFileTest, AFifoForAFileEndsAtOnceSayingSo) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "etc");
  const std::string fifo = dir.Str() + "/etc/kavendo.conf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  PtyOptions options = WithSettingsFiles(dir, {"--ports"});
  PtyProcess run(options);
  const std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value()) << "still waiting on the FIFO";
  EXPECT_EQ(*status, ExitStatus::Code(1));
  EXPECT_EQ(ReadWholeFile(options.stderr_file),
            "kavendo: " + fifo + ": a FIFO, not a file to read\n");
}

struct BadSetting {
  const char* name;
  const char* system_file;  // nullptr: none
  const char* user_file;
  EnvOverrides env;
  std::string said;  // after the directory's path, where it stands for the test's folder
  friend void PrintTo(const BadSetting& c, std::ostream* out) { *out << c.name; }
};

class BadSettingTest : public ::testing::TestWithParam<BadSetting> {};

TEST_P(BadSettingTest, EndsBeforeTheScreenSayingWhereAndWhat) {
  const BadSetting& c = GetParam();
  TempDir dir;
  dir.WriteFile("x.640", "ab\x04");
  if (c.system_file != nullptr) dir.WriteFile("etc/kavendo.conf", c.system_file);
  if (c.user_file != nullptr) dir.WriteFile("config/kavendo/kavendo.conf", c.user_file);
  PtyOptions options = WithSettingsFiles(dir, {"x.640", "com2:"});
  for (const auto& [name, value] : c.env) options.env[name] = value;
  PtyProcess run(options);
  const std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value()) << run.Screen().Dump();
  EXPECT_EQ(*status, ExitStatus::Code(1));
  EXPECT_EQ(run.Output(), "") << "the terminal got something";
  std::string said = c.said;
  if (const std::size_t at = said.find("DIR"); at != std::string::npos) {
    said.replace(at, 3, dir.Str());
  }
  EXPECT_EQ(ReadWholeFile(options.stderr_file), "kavendo: " + said + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BadSettingTest,
    ::testing::Values(
        BadSetting{"EnvironmentValue",
                   nullptr,
                   nullptr,
                   {{"KAVENDO_SOUND", "loud"}},
                   "environment: KAVENDO_SOUND=loud is not understood; it takes auto, speaker, "
                   "alsa, alsa:NAME, wav:FILE or off"},
        // The user's file is read after the system's, so it is its line that is said.
        BadSetting{"UserFileValue",
                   "KAVENDO_CODEPAGE=852\n",
                   "# mine\nKAVENDO_CODEPAGE=850\n",
                   {},
                   "DIR/config/kavendo/kavendo.conf:2: KAVENDO_CODEPAGE=850 is not understood; "
                   "it takes 437 or 852"},
        BadSetting{"SystemFileLine",
                   "KAVENDO_COM2 /dev/ttyUSB0\n",
                   nullptr,
                   {},
                   "DIR/etc/kavendo.conf:1: \"KAVENDO_COM2 /dev/ttyUSB0\" is not NAME=VALUE (a "
                   "setting's name, =, its value)"},
        BadSetting{"UnknownName",
                   nullptr,
                   "KAVENDO_COM2_NAM=mill-3\n",
                   {},
                   "DIR/config/kavendo/kavendo.conf:1: KAVENDO_COM2_NAM names no setting "
                   "(kavendo --help lists them)"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace ktest
