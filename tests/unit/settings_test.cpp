#include "pc/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "scoped_env.h"

namespace pc {
namespace {

using Environment = std::map<std::string, std::string>;

Settings ReadFrom(const Environment& env) {
  return ReadSettings([&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

std::string SoundOf(const Settings& s) {
  static const char* const kWays[] = {"auto", "speaker", "alsa", "wav", "off"};
  std::string text = kWays[static_cast<int>(s.sound.way)];
  return s.sound.target.empty() ? text : text + " " + s.sound.target;
}

TEST(SettingsTest, EachReaderTurnsItsVariableIntoItsSetting) {
  struct Row {
    Environment env;
    std::string (*field)(const Settings&);
    std::string want;
  };
  const auto com1 = [](const Settings& s) { return s.com_lines[0]; };
  const auto com4 = [](const Settings& s) { return s.com_lines[3]; };
  const auto drive_a = [](const Settings& s) { return s.drive_folders[0]; };
  const auto drive_c = [](const Settings& s) { return s.drive_folders[2]; };
  const auto drive_z = [](const Settings& s) { return s.drive_folders[25]; };
  const auto codepage = [](const Settings& s) { return std::to_string(s.codepage); };
  const auto esc = [](const Settings& s) { return std::to_string(s.esc_delay_ms); };
  const auto shapes = [](const Settings& s) { return std::string(s.cursor_shapes ? "y" : "n"); };
  const auto headless = [](const Settings& s) { return std::string(s.headless ? "y" : "n"); };
  const Row rows[] = {
      {{}, com1, "/dev/ttyS0"},
      {{}, com4, "/dev/ttyS3"},
      {{{"KAVENDO_COM4", "/dev/pts/7"}}, com4, "/dev/pts/7"},
      {{{"KAVENDO_COM1", ""}}, com1, "/dev/ttyS0"},

      {{{"HOME", "/home/u"}}, drive_a, ""},
      {{{"KAVENDO_DRIVE_A", "/mnt/a"}}, drive_a, "/mnt/a"},
      {{{"KAVENDO_DRIVE_Z", "/z//"}}, drive_z, "/z"},
      {{{"KAVENDO_DRIVE_Z", "/"}}, drive_z, "/"},
      {{{"HOME", "/home/u"}}, drive_c, "/home/u/.local/share/kavendo/c"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, drive_c, "/data/kavendo/c"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}}, drive_c, "/home/u/.local/share/kavendo/c"},
      {{{"HOME", "/home/u"}, {"KAVENDO_DRIVE_C", "/c/"}}, drive_c, "/c"},

      {{}, codepage, "437"},
      {{{"KAVENDO_CODEPAGE", "852"}}, codepage, "852"},
      {{{"KAVENDO_CODEPAGE", "850"}}, codepage, "437"},
      {{{"KAVENDO_CODEPAGE", "852 "}}, codepage, "437"},

      {{}, SoundOf, "auto"},
      {{{"KAVENDO_SOUND", "auto"}}, SoundOf, "auto"},
      {{{"KAVENDO_SOUND", "speaker"}}, SoundOf, "speaker"},
      {{{"KAVENDO_SOUND", "alsa"}}, SoundOf, "alsa default"},
      {{{"KAVENDO_SOUND", "alsa:hw:1"}}, SoundOf, "alsa hw:1"},
      {{{"KAVENDO_SOUND", "wav:/tmp/t.wav"}}, SoundOf, "wav /tmp/t.wav"},
      {{{"KAVENDO_SOUND", "off"}}, SoundOf, "off"},
      {{{"KAVENDO_SOUND", "loud"}}, SoundOf, "off"},

      {{}, esc, "25"},
      {{{"ESCDELAY", "0"}}, esc, "0"},
      {{{"ESCDELAY", "100"}}, esc, "100"},
      {{{"ESCDELAY", "10000"}}, esc, "10000"},
      {{{"ESCDELAY", "10001"}}, esc, "25"},
      {{{"ESCDELAY", "-5"}}, esc, "25"},
      {{{"ESCDELAY", "abc"}}, esc, "25"},
      {{{"ESCDELAY", "40ms"}}, esc, "25"},
      {{{"ESCDELAY", ""}}, esc, "25"},
      {{{"ESCDELAY", "99999999999999999999"}}, esc, "25"},

      {{}, shapes, "y"},
      {{{"TERM", "xterm-256color"}}, shapes, "y"},
      {{{"TERM", "linux"}}, shapes, "n"},
      {{{"TERM", "linux-16color"}}, shapes, "n"},

      {{}, headless, "n"},
      {{{"KAVENDO_HEADLESS", "1"}}, headless, "y"},
      {{{"KAVENDO_HEADLESS", "yes"}}, headless, "n"},
  };
  for (const Row& row : rows) {
    std::string env_text;
    for (const auto& [name, value] : row.env) env_text += name + "=" + value + " ";
    EXPECT_EQ(row.field(ReadFrom(row.env)), row.want) << env_text;
  }
}

// The process's copy follows its own environment once it is read again.
TEST(SettingsTest, RereadingTakesTheProcessEnvironment) {
  ktest::ScopedEnv env;
  env.Set("ESCDELAY", "40");
  EXPECT_EQ(TheSettings().esc_delay_ms, 40u);
  env.Set("ESCDELAY", "forty");
  EXPECT_EQ(TheSettings().esc_delay_ms, 25u);
}

}  // namespace
}  // namespace pc
