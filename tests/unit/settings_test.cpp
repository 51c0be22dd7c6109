/*
 * Checks how settings are put together from defaults, settings files and the environment, and that
 * the table of settings agrees with the manual, the commented conf file, the help text and the
 * fleet's forwarding. Most tests hand file texts and a map of variables to ReadSettings, so
 * neither the disk nor the process's environment takes part. Later sources override earlier ones,
 * with the environment last, and the first value not understood is reported as one line of text.
 * Two tests go further: one reads real files from a temporary folder, the other changes the
 * process's own environment. The table tests read the documents from the source tree, so a new
 * setting has to be added there as well.
 */
#include "pc/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "scoped_env.h"
#include "temp_files.h"

namespace pc {
namespace {

using Environment = std::map<std::string, std::string>;

// The lookup keeps a reference to env and returns pointers into its strings, so the map must
// outlive it and every pointer taken from it. A temporary map will do only within one full
// expression. Null means unset, which differs from a variable set to an empty string.
EnvironmentLookup LookupIn(const Environment& env) {
  return [&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
}

// The files are given in the order they are read, and the environment is laid over them last.
// Without files only defaults and variables count.
SettingsResult ReadFrom(const Environment& env, const std::vector<SettingsFile>& files = {}) {
  return ReadSettings(files, LookupIn(env));
}

// The words are indexed by the value of sound.way, so their order must match the enum's; a new way
// put in the middle shifts every word after it. A target follows after a blank, as in "alsa hw:1".
std::string SoundOf(const Settings& s) {
  static const char* const kWays[] = {"auto", "speaker", "alsa", "wav", "off"};
  std::string text = kWays[static_cast<int>(s.sound.way)];
  return s.sound.target.empty() ? text : text + " " + s.sound.target;
}

// Used only to tell the rows apart in failure messages.
std::string EnvText(const Environment& env) {
  std::string text;
  for (const auto& [name, value] : env) text += name + "=" + value + " ";
  return text;
}

// Each row reads a fresh environment with no files and compares one setting as text, so settings
// of different types share one table.
TEST(SettingsTest, EachReaderTurnsItsVariableIntoItsSetting) {
  struct Row {
    Environment env;
    // A plain function pointer, so the lambdas below must capture nothing.
    std::string (*field)(const Settings&);
    std::string want;
  };
  // Ports count from 1 and the arrays from 0, so COM1 is element 0 and COM4 element 3.
  const auto com1 = [](const Settings& s) { return s.com_lines[0]; };
  const auto com4 = [](const Settings& s) { return s.com_lines[3]; };
  const auto name2 = [](const Settings& s) { return s.com_names[1]; };
  // Drive folders are indexed by letter from A, so C is 2 and Z is 25.
  const auto drive_a = [](const Settings& s) { return s.drive_folders[0]; };
  const auto drive_c = [](const Settings& s) { return s.drive_folders[2]; };
  const auto drive_z = [](const Settings& s) { return s.drive_folders[25]; };
  const auto state = [](const Settings& s) { return s.state_folder; };
  const auto codepage = [](const Settings& s) { return std::to_string(s.codepage); };
  const auto esc = [](const Settings& s) { return std::to_string(s.esc_delay_ms); };
  const auto shapes = [](const Settings& s) { return std::string(s.cursor_shapes ? "y" : "n"); };
  const auto title = [](const Settings& s) { return std::string(s.title ? "y" : "n"); };
  const auto headless = [](const Settings& s) { return std::string(s.headless ? "y" : "n"); };
  // The bar keeps the two paths apart, so a value that landed in the wrong one shows.
  const auto log = [](const Settings& s) { return s.log_file + "|" + s.trace_file; };
  const auto run = [](const Settings& s) { return s.run_id; };
  // The facility is syslog's own number: 1 for user and 16 to 23 for local0 to local7, so local7
  // is 16 + 7 = 23.
  const auto syslog = [](const Settings& s) {
    return s.syslog_socket + "|" + std::to_string(s.syslog_facility);
  };
  // Rows with an empty environment pin the defaults. Among the edges: trailing slashes go, "/z//"
  // becoming "/z", but "/" alone stays; a relative XDG folder is ignored in favour of the one
  // under HOME; TITLE=on does not bring a title to a dumb terminal; a value starting with "linux"
  // turns cursor shapes off. COM5 is allowed as a machine's name because there are only four
  // ports.
  const Row rows[] = {
      {{}, com1, "/dev/ttyS0"},
      {{}, com4, "/dev/ttyS3"},
      {{{"KAVENDO_COM4", "/dev/pts/7"}}, com4, "/dev/pts/7"},
      {{{"KAVENDO_COM4", "tcp://[::1]:x"}}, com4, "tcp://[::1]:x"},  // checked when opened
      {{{"KAVENDO_COM1", ""}}, com1, "/dev/ttyS0"},

      {{}, name2, ""},
      {{{"KAVENDO_COM2_NAME", "mill-3"}}, name2, "mill-3"},
      {{{"KAVENDO_COM2_NAME", "A_b-9"}}, name2, "A_b-9"},
      {{{"KAVENDO_COM2_NAME", std::string(32, 'x')}}, name2, std::string(32, 'x')},
      {{{"KAVENDO_COM2_NAME", "COM5"}}, name2, "COM5"},

      {{{"HOME", "/home/u"}}, drive_a, ""},
      {{{"KAVENDO_DRIVE_A", "/mnt/a"}}, drive_a, "/mnt/a"},
      {{{"KAVENDO_DRIVE_Z", "/z//"}}, drive_z, "/z"},
      {{{"KAVENDO_DRIVE_Z", "/"}}, drive_z, "/"},
      {{{"HOME", "/home/u"}}, drive_c, "/home/u/.local/share/kavendo/c"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, drive_c, "/data/kavendo/c"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}}, drive_c, "/home/u/.local/share/kavendo/c"},
      {{{"HOME", "/home/u"}, {"KAVENDO_DRIVE_C", "/c/"}}, drive_c, "/c"},

      {{{"HOME", "/home/u"}}, state, "/home/u/.local/state/kavendo"},
      {{{"HOME", "/home/u"}, {"XDG_STATE_HOME", "/st"}}, state, "/st/kavendo"},
      {{{"HOME", "/home/u"}, {"XDG_STATE_HOME", "st"}}, state, "/home/u/.local/state/kavendo"},

      {{}, codepage, "437"},
      {{{"KAVENDO_CODEPAGE", "852"}}, codepage, "852"},
      {{{"KAVENDO_CODEPAGE", "437"}}, codepage, "437"},

      {{}, SoundOf, "auto"},
      {{{"KAVENDO_SOUND", "auto"}}, SoundOf, "auto"},
      {{{"KAVENDO_SOUND", "speaker"}}, SoundOf, "speaker"},
      {{{"KAVENDO_SOUND", "alsa"}}, SoundOf, "alsa default"},
      {{{"KAVENDO_SOUND", "alsa:hw:1"}}, SoundOf, "alsa hw:1"},
      {{{"KAVENDO_SOUND", "wav:/tmp/t.wav"}}, SoundOf, "wav /tmp/t.wav"},
      {{{"KAVENDO_SOUND", "off"}}, SoundOf, "off"},

      {{{"TERM", "xterm"}}, title, "y"},
      {{{"TERM", "xterm"}, {"KAVENDO_TITLE", "on"}}, title, "y"},
      {{{"TERM", "xterm"}, {"KAVENDO_TITLE", "off"}}, title, "n"},
      {{{"TERM", "dumb"}, {"KAVENDO_TITLE", "on"}}, title, "n"},
      {{{"TERM", "linux"}}, title, "n"},
      {{}, title, "n"},

      {{{"KAVENDO_LOG", "/tmp/l"}, {"KAVENDO_TRACE", "/tmp/t"}}, log, "/tmp/l|/tmp/t"},

      {{}, syslog, "|1"},
      {{{"KAVENDO_SYSLOG", "off"}}, syslog, "|1"},
      {{{"KAVENDO_SYSLOG", "on"}}, syslog, "/dev/log|1"},
      {{{"KAVENDO_SYSLOG", "/run/shop.sock"}, {"KAVENDO_SYSLOG_FACILITY", "local0"}},
       syslog,
       "/run/shop.sock|16"},
      {{{"KAVENDO_SYSLOG_FACILITY", "local7"}}, syslog, "|23"},
      {{{"KAVENDO_SYSLOG_FACILITY", "user"}}, syslog, "|1"},

      // Lenient: shared with other programs, which ignore what they cannot read.
      {{}, esc, "25"},
      {{{"ESCDELAY", "0"}}, esc, "0"},
      {{{"ESCDELAY", "10000"}}, esc, "10000"},
      {{{"ESCDELAY", "10001"}}, esc, "25"},
      {{{"ESCDELAY", "-5"}}, esc, "25"},
      {{{"ESCDELAY", "40ms"}}, esc, "25"},
      {{{"ESCDELAY", "99999999999999999999"}}, esc, "25"},

      {{}, shapes, "y"},
      {{{"TERM", "xterm-256color"}}, shapes, "y"},
      {{{"TERM", "linux-16color"}}, shapes, "n"},

      {{}, headless, "n"},
      {{{"KAVENDO_HEADLESS", "1"}}, headless, "y"},
      {{{"KAVENDO_HEADLESS", "0"}}, headless, "n"},

      {{}, run, ""},
      {{{"KAVENDO_RUN_ID", "3-9c1f0e22a4b3d871"}}, run, "3-9c1f0e22a4b3d871"},
      {{{"KAVENDO_RUN_ID", "!"}}, run, "!"},
      {{{"KAVENDO_RUN_ID", "a\\b=c~"}}, run, "a\\b=c~"},
      {{{"KAVENDO_RUN_ID", std::string(64, 'f')}}, run, std::string(64, 'f')},
  };
  for (const Row& row : rows) {
    const SettingsResult result = ReadFrom(row.env);
    // An ESCDELAY outside 0 to 10000 has to pass here too: it gives 25 and no error, unlike a
    // KAVENDO_ variable with a bad value.
    EXPECT_EQ(result.error, "") << EnvText(row.env);
    EXPECT_EQ(row.field(result.settings), row.want) << EnvText(row.env);
  }
}

// One line that says where, what and what would do, for every setting that is
// not understood; the first one found ends the reading.
TEST(SettingsTest, AValueNotUnderstoodIsSaidWithWhatIsAccepted) {
  // These tails follow directly after the offending value, so each begins with a blank.
  const std::string name_rule =
      " is not understood; it takes 1 to 32 of letters, digits, - and _, "
      "not a port's name";
  const std::string run_rule =
      " is not understood; it takes 1 to 64 printable ASCII characters, no blanks or quotes";
  // The value is shown as given, except that control bytes are escaped: a tab becomes \x09 and DEL
  // \x7F, while valid UTF-8 stays readable. Values from the environment are not trimmed, so "852 "
  // is refused and the message has two blanks. An empty run id is refused, where an empty
  // KAVENDO_COM1 means the default. Port names are refused as machine names in either letter case
  // and with a colon.
  const struct {
    Environment env;
    std::string want;
  } rows[] = {
      {{{"KAVENDO_CODEPAGE", "850"}},
       "environment: KAVENDO_CODEPAGE=850 is not understood; it takes 437 or 852"},
      {{{"KAVENDO_CODEPAGE", "852 "}},
       "environment: KAVENDO_CODEPAGE=852  is not understood; it takes 437 or 852"},
      {{{"KAVENDO_SOUND", "loud"}},
       "environment: KAVENDO_SOUND=loud is not understood; it takes auto, speaker, alsa, "
       "alsa:NAME, wav:FILE or off"},
      {{{"KAVENDO_SOUND", "wav:"}},
       "environment: KAVENDO_SOUND=wav: is not understood; it takes auto, speaker, alsa, "
       "alsa:NAME, wav:FILE or off"},
      {{{"KAVENDO_TITLE", "no"}},
       "environment: KAVENDO_TITLE=no is not understood; it takes on or off"},
      {{{"KAVENDO_SYSLOG", "yes"}},
       "environment: KAVENDO_SYSLOG=yes is not understood; it takes off, on or the absolute path "
       "of a datagram socket"},
      {{{"KAVENDO_SYSLOG", "log.sock"}},
       "environment: KAVENDO_SYSLOG=log.sock is not understood; it takes off, on or the "
       "absolute path of a datagram socket"},
      {{{"KAVENDO_SYSLOG_FACILITY", "local8"}},
       "environment: KAVENDO_SYSLOG_FACILITY=local8 is not understood; it takes user or local0 "
       "to local7"},
      {{{"KAVENDO_SYSLOG_FACILITY", "daemon"}},
       "environment: KAVENDO_SYSLOG_FACILITY=daemon is not understood; it takes user or local0 "
       "to local7"},
      {{{"KAVENDO_HEADLESS", "yes"}},
       "environment: KAVENDO_HEADLESS=yes is not understood; it takes 1 or 0"},
      {{{"KAVENDO_COM3_NAME", "mill 3"}}, "environment: KAVENDO_COM3_NAME=mill 3" + name_rule},
      // A run id could otherwise end its field in the log, or pass for another's.
      {{{"KAVENDO_RUN_ID", ""}}, "environment: KAVENDO_RUN_ID=" + run_rule},
      {{{"KAVENDO_RUN_ID", std::string(65, 'f')}},
       "environment: KAVENDO_RUN_ID=" + std::string(65, 'f') + run_rule},
      {{{"KAVENDO_RUN_ID", "a b"}}, "environment: KAVENDO_RUN_ID=a b" + run_rule},
      {{{"KAVENDO_RUN_ID", "a\tb"}}, "environment: KAVENDO_RUN_ID=a\\x09b" + run_rule},
      {{{"KAVENDO_RUN_ID", "a\"b"}}, "environment: KAVENDO_RUN_ID=a\"b" + run_rule},
      {{{"KAVENDO_RUN_ID", "a'b"}}, "environment: KAVENDO_RUN_ID=a'b" + run_rule},
      {{{"KAVENDO_RUN_ID", "caf\xc3\xa9"}}, "environment: KAVENDO_RUN_ID=caf\xc3\xa9" + run_rule},
      {{{"KAVENDO_RUN_ID", "a\x7f"}}, "environment: KAVENDO_RUN_ID=a\\x7F" + run_rule},
      {{{"KAVENDO_COM3_NAME", std::string(33, 'x')}},
       "environment: KAVENDO_COM3_NAME=" + std::string(33, 'x') + name_rule},
      {{{"KAVENDO_COM3_NAME", "m\xc3\xbchle"}},
       "environment: KAVENDO_COM3_NAME=m\xc3\xbchle" + name_rule},
      {{{"KAVENDO_COM3_NAME", "com2"}}, "environment: KAVENDO_COM3_NAME=com2" + name_rule},
      {{{"KAVENDO_COM3_NAME", "COM4:"}}, "environment: KAVENDO_COM3_NAME=COM4:" + name_rule},
      // Outside text cannot act on the terminal the message lands on.
      {{{"KAVENDO_COM1_NAME", "a\x1b]0;x\a"}},
       "environment: KAVENDO_COM1_NAME=a\\x1B]0;x\\x07" + name_rule},
      {{{"KAVENDO_COM1_NAME", "mill"}, {"KAVENDO_COM4_NAME", "mill"}},
       "environment: KAVENDO_COM4_NAME=mill is COM1's name already (environment); each port "
       "needs a name of its own"},
  };
  for (const auto& row : rows) {
    // The whole message is compared, so wording, escaping and the source's name are all fixed by
    // these rows.
    EXPECT_EQ(ReadFrom(row.env).error, row.want) << EnvText(row.env);
  }
}

// Follows several settings through two files and the environment, and checks where a line came
// from as well as its value.
TEST(SettingsTest, FilesThenTheEnvironmentEachLaterOneOverriding) {
  const SettingsFile system{"/etc/kavendo.conf",
                            "# the shop's machines\n"
                            "KAVENDO_COM1=/dev/ttyUSB0\n"
                            "KAVENDO_COM2=/dev/ttyUSB1\n"
                            "KAVENDO_COM2_NAME=mill-3\n"
                            "\n"
                            "KAVENDO_CODEPAGE=852\n"};
  // The odd forms are deliberate input: a line of blanks, an indented comment with an equals sign
  // in it, blanks around the =, a CR before the line end, both kinds of quotes, and no line end
  // after the last setting.
  const SettingsFile user{"/home/u/.config/kavendo/kavendo.conf",
                          "  \t\n"
                          "   # indented comment = not a setting\n"
                          "KAVENDO_COM2 = rfc2217://10.0.0.7:4001\r\n"
                          "KAVENDO_LOG=\"/var/log/my runs.log\"\n"
                          "KAVENDO_TRACE='/tmp/t'\n"
                          "KAVENDO_SOUND=off"};
  // An empty variable still overrides: the user's file says off, and this puts the sound back to
  // auto.
  const Environment env = {{"KAVENDO_COM1", "/dev/pts/3"}, {"KAVENDO_SOUND", ""}};
  const SettingsResult result = ReadFrom(env, {system, user});
  ASSERT_EQ(result.error, "");
  const Settings& s = result.settings;
  EXPECT_EQ(s.com_lines[0], "/dev/pts/3");
  EXPECT_EQ(OriginText(s.com_line_origins[0]), "environment");
  EXPECT_EQ(s.com_lines[1], "rfc2217://10.0.0.7:4001");
  EXPECT_EQ(OriginText(s.com_line_origins[1]), "/home/u/.config/kavendo/kavendo.conf:3");
  // mill-3 was the machine on the system file's line, not on the user's.
  EXPECT_EQ(s.com_names[1], "");
  // The dropped name is kept aside and not lost without a trace, while com_names no longer holds
  // it.
  EXPECT_EQ(s.com_names_dropped[1], "mill-3");
  EXPECT_EQ(s.com_lines[2], "/dev/ttyS2");
  EXPECT_EQ(OriginText(s.com_line_origins[2]), "default");
  // The user's file says nothing of the code page, so the system file's value stands.
  EXPECT_EQ(s.codepage, 852);
  // The quotes are taken off, and the blank between them belongs to the path.
  EXPECT_EQ(s.log_file, "/var/log/my runs.log");
  EXPECT_EQ(s.trace_file, "/tmp/t");
  EXPECT_EQ(SoundOf(s), "auto");  // an empty value is the default
}

// An empty value in quotes, as a shell writes one, is empty: the default again,
// over what an earlier file set.
TEST(SettingsTest, AnEmptyQuotedValueInAFileIsTheDefault) {
  const SettingsFile system{"/etc/kavendo.conf",
                            "KAVENDO_SOUND=off\nKAVENDO_CODEPAGE=852\nKAVENDO_LOG=/var/log/k\n"};
  // Covers both kinds of quotes and, for the log, blanks outside them. Each of the three must undo
  // a value the system file set, so a reader that skipped empty values would leave off, 852 and
  // /var/log/k.
  const SettingsFile user{"/home/u/.config/kavendo/kavendo.conf",
                          "KAVENDO_SOUND=\"\"\nKAVENDO_CODEPAGE=''\nKAVENDO_LOG = \"\" \n"};
  const SettingsResult result = ReadFrom({}, {system, user});
  ASSERT_EQ(result.error, "");
  EXPECT_EQ(SoundOf(result.settings), "auto");
  EXPECT_EQ(result.settings.codepage, 437);
  EXPECT_EQ(result.settings.log_file, "");
}

// A machine's name is for the line that stood when its source was read: a later
// source's other line for the port does not take it along.
TEST(SettingsTest, ANameStaysWithTheLineItWasGivenFor) {
  // A name is tied to the line in force once its whole source is read, so their order within one
  // file does not matter. It is kept if that is also the final line: with /dev/x named, then
  // /dev/y, then /dev/x again, the name stays. With /dev/y last it is dropped, and the line it was
  // given for is recorded.
  const struct {
    const char* what;
    std::string system;  // /etc/k.conf
    std::string user;    // /u.conf
    Environment env;
    const char* name;     // COM3's name as read
    const char* dropped;  // the name not carried over, "" for none
    const char* dropped_line;
  } rows[] = {
      {"a one-off line in the environment",
       "KAVENDO_COM3=/dev/x\nKAVENDO_COM3_NAME=mill-4\n",
       "",
       {{"KAVENDO_COM3", "/dev/other"}},
       "",
       "mill-4",
       "/dev/x"},
      {"a name for the default line, another line later",
       "KAVENDO_COM3_NAME=mill-4\n",
       "KAVENDO_COM3=/dev/y\n",
       {},
       "",
       "mill-4",
       "/dev/ttyS2"},
      {"the same line again later",
       "KAVENDO_COM3=/dev/x\nKAVENDO_COM3_NAME=mill-4\n",
       "KAVENDO_COM3=/dev/x\n",
       {},
       "mill-4",
       "",
       ""},
      {"the default line given by name later",
       "KAVENDO_COM3_NAME=mill-4\n",
       "",
       {{"KAVENDO_COM3", "/dev/ttyS2"}},
       "mill-4",
       "",
       ""},
      {"another line between, the first again last",
       "KAVENDO_COM3=/dev/x\nKAVENDO_COM3_NAME=mill-4\n",
       "KAVENDO_COM3=/dev/y\n",
       {{"KAVENDO_COM3", "/dev/x"}},
       "mill-4",
       "",
       ""},
      {"the name given after its line in one file",
       "KAVENDO_COM3_NAME=mill-4\nKAVENDO_COM3=/dev/x\n",
       "",
       {},
       "mill-4",
       "",
       ""},
      {"a name given in a later source than the line",
       "KAVENDO_COM3=/dev/x\n",
       "KAVENDO_COM3_NAME=mill-4\n",
       {},
       "mill-4",
       "",
       ""},
      {"line and name both in the environment",
       "KAVENDO_COM3=/dev/x\nKAVENDO_COM3_NAME=a\n",
       "",
       {{"KAVENDO_COM3", "/dev/y"}, {"KAVENDO_COM3_NAME", "mill-4"}},
       "mill-4",
       "",
       ""},
  };
  for (const auto& row : rows) {
    // Both files are always passed; an empty text is a valid file that sets nothing.
    const SettingsResult r =
        ReadFrom(row.env, {{"/etc/k.conf", row.system}, {"/u.conf", row.user}});
    ASSERT_EQ(r.error, "") << row.what;
    EXPECT_EQ(r.settings.com_names[2], row.name) << row.what;
    EXPECT_EQ(r.settings.com_names_dropped[2], row.dropped) << row.what;
    EXPECT_EQ(r.settings.com_name_dropped_lines[2], row.dropped_line) << row.what;
    // A dropped name must not lead to the port's new line, or a job meant for one machine could go
    // to another.
    EXPECT_EQ(FindPortLine(r.settings, "mill-4").has_value(), *row.name != '\0') << row.what;
  }
  // A name left behind with its line is no other port's clash.
  const SettingsResult moved =
      ReadFrom({{"KAVENDO_COM1", "/dev/b"}, {"KAVENDO_COM2_NAME", "mill"}},
               {{"/etc/k.conf", "KAVENDO_COM1=/dev/a\nKAVENDO_COM1_NAME=mill\n"}});
  // COM1's mill was for /dev/a and falls away when the environment puts COM1 on /dev/b. The check
  // for equal names therefore has to come after the names are dropped.
  EXPECT_EQ(moved.error, "");
  EXPECT_EQ(moved.settings.com_names[1], "mill");
}

// Errors in a file start with its path and line number, where those from variables start with
// "environment".
TEST(SettingsTest, AFileLineNotUnderstoodIsSaidWithItsFileAndLine) {
  const struct {
    std::string text;
    std::string want;
  } rows[] = {
      {"KAVENDO_COM2 /dev/ttyUSB0\n",
       "/etc/k.conf:1: \"KAVENDO_COM2 /dev/ttyUSB0\" is not NAME=VALUE (a setting's name, =, its "
       "value)"},
      {"# ok\n\n=852\n",
       "/etc/k.conf:3: \"=852\" is not NAME=VALUE (a setting's name, =, its value)"},
      {"KAVENDO_COM2=/dev/ttyUSB0\nKAVENDO_COMM2_NAME=x\n",
       "/etc/k.conf:2: KAVENDO_COMM2_NAME names no setting (kavendo --help lists them)"},
      {"kavendo_sound=off\n",
       "/etc/k.conf:1: kavendo_sound names no setting (kavendo --help lists them)"},
      {"TERM=xterm\n", "/etc/k.conf:1: TERM is read from the environment only"},
      {"KAVENDO_RUN_ID=1-ab\n", "/etc/k.conf:1: KAVENDO_RUN_ID is read from the environment only"},
      {"KAVENDO_SYSTEM_CONF=/x\n",
       "/etc/k.conf:1: KAVENDO_SYSTEM_CONF is read from the environment only"},
      {"\n\n\nKAVENDO_SOUND=loud\n",
       "/etc/k.conf:4: KAVENDO_SOUND=loud is not understood; it takes auto, speaker, alsa, "
       "alsa:NAME, wav:FILE or off"},
      {"KAVENDO_COM1_NAME=mill\nKAVENDO_COM2_NAME=mill\n",
       "/etc/k.conf:2: KAVENDO_COM2_NAME=mill is COM1's name already (/etc/k.conf:1); each port "
       "needs a name of its own"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ReadFrom({}, {{"/etc/k.conf", row.text}}).error, row.want) << row.text;
  }
  // A byte-order mark at the start is skipped; elsewhere it is the text's.
  const SettingsResult marked =
      ReadFrom({}, {{"/etc/k.conf", "\xEF\xBB\xBFKAVENDO_COM2_NAME=mill-3\n"}});
  EXPECT_EQ(marked.error, "");
  EXPECT_EQ(marked.settings.com_names[1], "mill-3");
  // On the second line the mark's three bytes become part of the name, which is then unknown, and
  // the message shows them escaped.
  EXPECT_EQ(
      ReadFrom({}, {{"/etc/k.conf", "KAVENDO_LOG=/l\n\xEF\xBB\xBFKAVENDO_TITLE=on\n"}}).error,
      "/etc/k.conf:2: \\xEF\\xBB\\xBFKAVENDO_TITLE names no setting (kavendo --help lists them)");
  // A name moved from one port to another by a later source is not a clash.
  const SettingsResult moved = ReadFrom(
      {{"KAVENDO_COM1_NAME", "lathe"}},
      {{"/etc/k.conf", "KAVENDO_COM1_NAME=mill\n"}, {"/u.conf", "KAVENDO_COM2_NAME=mill\n"}});
  // After the second file both ports are called mill, and only the environment renames COM1. The
  // check must therefore look at the final names and not at those after each source.
  EXPECT_EQ(moved.error, "");
  EXPECT_EQ(moved.settings.com_names[1], "mill");
}

// A port or a machine's name may be asked for, and both must lead to the same port, line and name.
TEST(SettingsTest, AMachineOrAPortFindsItsLine) {
  const SettingsResult result = ReadFrom({{"KAVENDO_COM2", "rfc2217://box:4001"},
                                          {"KAVENDO_COM2_NAME", "mill-3"},
                                          {"KAVENDO_COM4_NAME", "Lathe"}});
  ASSERT_EQ(result.error, "");
  // Port names match in either letter case with at most one colon, while machine names must match
  // exactly, so "lathe" does not find Lathe. An empty request finds nothing, although COM1 and
  // COM3 have empty names.
  const struct {
    std::string asked;
    int port;  // 0: none
    std::string line;
  } rows[] = {
      {"mill-3", 2, "rfc2217://box:4001"},
      {"COM2", 2, "rfc2217://box:4001"},
      {"com2:", 2, "rfc2217://box:4001"},
      {"Lathe", 4, "/dev/ttyS3"},
      {"com1", 1, "/dev/ttyS0"},
      {"lathe", 0, ""},
      {"MILL-3", 0, ""},
      {"COM5", 0, ""},
      {"", 0, ""},
      {"COM2::", 0, ""},
  };
  for (const auto& row : rows) {
    const std::optional<PortLine> found = FindPortLine(result.settings, row.asked);
    ASSERT_EQ(found.has_value(), row.port != 0) << row.asked;
    // For a row with port 0 finding nothing is the whole check, and there is no value to look
    // into.
    if (!found) continue;
    EXPECT_EQ(found->port, row.port) << row.asked;
    EXPECT_EQ(found->line, row.line) << row.asked;
    EXPECT_EQ(found->name, row.port == 2 ? "mill-3" : row.port == 4 ? "Lathe" : "") << row.asked;
  }
}

// The real files by their paths: the system one, then the user's, a missing one
// skipped and one that cannot be read said.
TEST(SettingsTest, TheSettingsFilesAreFoundWhereTheEnvironmentSays) {
  ktest::TempDir dir;
  const std::string system =
      dir.WriteFile("etc.conf", "KAVENDO_COM2=/dev/a\nKAVENDO_COM3=/dev/c\n");
  dir.WriteFile("config/kavendo/kavendo.conf", "KAVENDO_COM2=/dev/b\n");
  // KAVENDO_SYSTEM_CONF takes the place of /etc/kavendo.conf, so the machine's own file stays out
  // of the test. HOME leads nowhere, so the user's file can only be found through XDG_CONFIG_HOME.
  Environment env = {{"KAVENDO_SYSTEM_CONF", system},
                     {"XDG_CONFIG_HOME", dir.Str() + "/config"},
                     {"HOME", "/nonexistent"}};
  SettingsResult result = ReadAllSettings(LookupIn(env));
  ASSERT_EQ(result.error, "");
  // COM2 is in both files and the user's wins; COM3 is only in the system file and comes through.
  EXPECT_EQ(result.settings.com_lines[1], "/dev/b");
  EXPECT_EQ(result.settings.com_lines[2], "/dev/c");

  // With no system path given the fixed one is used, and a relative XDG_CONFIG_HOME is passed over
  // for .config under HOME.
  EXPECT_EQ(
      SettingsFilePaths(LookupIn({{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}})),
      (std::vector<std::string>{"/etc/kavendo.conf", "/home/u/.config/kavendo/kavendo.conf"}));

  // No file is there, which is no error, so COM2 falls back to the system file's /dev/a. It stays
  // this way for the rows below, where only the system path changes.
  env["XDG_CONFIG_HOME"] = dir.Str() + "/none";
  EXPECT_EQ(ReadAllSettings(LookupIn(env)).settings.com_lines[1], "/dev/a");

  // Only a regular file of at most 1 MiB is read, and what is not one is said at
  // once: neither a FIFO nor a device is waited on or read without end.
  ASSERT_EQ(mkfifo((dir.Str() + "/fifo").c_str(), 0600), 0);
  // 2 << 20 is 2097152 bytes, twice the limit and the figure the message must give.
  dir.WriteFile("big.conf", std::string(2 << 20, '#'));
  // One # and 1048574 blanks and a line end make 1048576 bytes, exactly the limit, which is still
  // allowed. It is a comment line, so reading it raises no other error.
  dir.WriteFile("full.conf", "#" + std::string((1 << 20) - 2, ' ') + "\n");
  const struct {
    std::string path;
    std::string error;
  } files[] = {
      {dir.MakeDir("a-folder"), dir.Str() + "/a-folder: a folder, not a file to read"},
      {dir.Str() + "/fifo", dir.Str() + "/fifo: a FIFO, not a file to read"},
      {"/dev/zero", "/dev/zero: a device, not a file to read"},
      {dir.Str() + "/big.conf",
       dir.Str() + "/big.conf: 2097152 bytes, more than the 1048576 allowed"},
      {dir.Str() + "/full.conf", ""},
  };
  for (const auto& file : files) {
    env["KAVENDO_SYSTEM_CONF"] = file.path;
    EXPECT_EQ(ReadAllSettings(LookupIn(env)).error, file.error) << file.path;
  }
}

// The process's copy follows its own environment once it is read again, and
// never this machine's or this user's files.
TEST(SettingsTest, RereadingTakesTheProcessEnvironment) {
  // The test process is expected to run with both paths set to places that hold no file, so the
  // values below can come only from its variables or the defaults.
  EXPECT_EQ(SettingsFilePaths(std::getenv),
            (std::vector<std::string>{ktest::UnreachableSettingsFile(),
                                      ktest::UnreachableConfigHome() + "/kavendo/kavendo.conf"}));
  ktest::ScopedEnv env;
  env.Set("ESCDELAY", "40");
  EXPECT_EQ(TheSettings().esc_delay_ms, 40u);
  env.Set("ESCDELAY", "forty");
  // A value that cannot be read gives the default, not the 40 from before: each reading starts
  // afresh.
  EXPECT_EQ(TheSettings().esc_delay_ms, 25u);
  env.Set("KAVENDO_CODEPAGE", "850");
  // A refused value is reported through the error text, which a caller of TheSettings has to ask
  // for separately.
  EXPECT_NE(TheSettingsError(), "");
}

// The path is relative to the source tree, whose place comes from a macro. A file that cannot be
// opened gives an empty string and no error here; the callers then fail because the section or the
// settings are not found.
std::string SourceFile(const std::string& path) {
  std::ifstream in(std::string(KAVENDO_SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The variables' names in a line of text, troff's font changes taken out.
std::vector<std::string> NamesIn(std::string line) {
  // The font change becomes a blank because its letter would otherwise touch the name: in
  // \fBKAVENDO_LOG the B and the K would leave no word boundary for the pattern to start at.
  line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), " ");
  std::vector<std::string> names;
  // Other names need an underscore, which keeps plain words in capitals out; ESCDELAY and TERM
  // have none and are listed by themselves. "KAVENDO_COM1 to KAVENDO_COM4" gives its two ends.
  const std::regex name(R"(\b[A-Z][A-Z0-9]*_[A-Z0-9_]+\b|\bESCDELAY\b|\bTERM\b)");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), name); it != std::sregex_iterator();
       ++it)
    names.push_back(it->str());
  return names;
}

// Any member of a family finds the family's entry, so KAVENDO_COM3 and KAVENDO_COM1 give the same
// pointer. The conf test compares these pointers by address, so SettingsTable must hand out the
// same entries at each call.
const SettingEntry* EntryOf(std::string_view name) {
  for (const SettingEntry& entry : SettingsTable())
    for (const std::string& member : SettingNames(entry))
      if (member == name) return &entry;
  return nullptr;
}

// The manual's ENVIRONMENT has a paragraph for each setting the table lists
// for it, each named by its family's first and last member, and none other;
// the ones read from the environment only say so.
TEST(SettingsTableTest, TheManualDescribesEverySettingOfTheTable) {
  const std::string manual = SourceFile("docs/kavendo.1");
  const std::size_t from = manual.find("\n.SH ENVIRONMENT\n");
  ASSERT_NE(from, std::string::npos);
  // The search starts behind the newline before the heading, so it finds the next section and not
  // this one. The length takes in the newline that ends the last line. If no section follows, npos
  // minus from is still longer than the text, and substr stops at its end.
  std::istringstream section(manual.substr(from + 1, manual.find("\n.SH ", from + 1) - from));
  std::map<std::string, std::string> paragraphs;  // by each name in its tag
  std::string line, tag;
  bool tag_next = false;
  while (std::getline(section, line)) {
    // In man source the line after .TP is the paragraph's tag, so the names are taken from that
    // line and the text from those that follow.
    if (line == ".TP") {
      tag_next = true;
    } else if (tag_next) {
      tag = line;
      tag_next = false;
      // The name is entered even if no text follows, so a bare tag still counts as a paragraph.
      for (const std::string& name : NamesIn(line)) paragraphs[name] = "";
    } else if (!tag.empty()) {
      // A tag with several names gives its text to each of them. Lines before the first .TP have
      // no tag and are passed over.
      for (const std::string& name : NamesIn(tag)) paragraphs[name] += line + "\n";
    }
  }
  for (const SettingEntry& entry : SettingsTable()) {
    if (!entry.in_manual) continue;
    const std::vector<std::string> names = SettingNames(entry);
    for (const std::string& name : {names.front(), names.back()}) {
      // This has to come before the lookup below, since operator[] would add a missing name to the
      // map as an empty paragraph.
      ASSERT_TRUE(paragraphs.contains(name)) << name << " has no paragraph in the manual";
      // Holds both ways: the words must be there for a setting no file may hold, and must not be
      // there for the others. Lines are joined with newlines, so the phrase has to stand unbroken
      // on one line of the manual.
      EXPECT_EQ(paragraphs[name].find("Environment only") != std::string::npos, !entry.in_files)
          << name << ": " << paragraphs[name];
    }
  }
  // The other direction: a name in a tag that no entry knows, or that the table keeps out of the
  // manual, fails here.
  for (const auto& [name, paragraph] : paragraphs) {
    const SettingEntry* entry = EntryOf(name);
    EXPECT_TRUE(entry != nullptr && entry->in_manual) << name << " in the manual is no setting";
  }
}

// The commented kavendo.conf shows every setting a file may hold, and only those.
TEST(SettingsTableTest, TheCommentedConfHoldsEverySettingOfAFile) {
  std::istringstream conf(SourceFile("docs/kavendo.conf"));
  // Holds entries and not names, so one member of a family is enough to show the whole family.
  std::set<const SettingEntry*> shown;
  std::string line;
  // A setting starts its line, or follows a single # directly, and has its = right after the name.
  // With a blank after the # the line is taken as prose.
  const std::regex setting(R"(^#?([A-Z][A-Z0-9_]*)=)");
  std::smatch m;
  while (std::getline(conf, line)) {
    if (!std::regex_search(line, m, setting)) continue;
    const SettingEntry* entry = EntryOf(m[1].str());
    ASSERT_TRUE(entry != nullptr) << line;
    EXPECT_TRUE(entry->in_files) << line << ": read from the environment only";
    shown.insert(entry);
  }
  // Compares addresses with those EntryOf returned, so a copy of the entry would never be found.
  for (const SettingEntry& entry : SettingsTable())
    EXPECT_TRUE(!entry.in_files || shown.contains(&entry)) << entry.name << " is not in it";
}

// The fleet passes on what the jobs read, never a run's own id.
TEST(SettingsTableTest, JobsGetTheOperatorsSettingsButNoRunId) {
  // Members of a family are passed on one by one, and so are the variables that say where the
  // settings files and the state folder are, so that jobs look in the same places.
  for (const char* name : {"KAVENDO_COM3", "KAVENDO_COM2_NAME", "KAVENDO_DRIVE_Z", "KAVENDO_LOG",
                           "ESCDELAY", "KAVENDO_SYSTEM_CONF", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
    EXPECT_TRUE(ForwardedToJobs(name)) << name;
  // Looking for the KAVENDO_ prefix would not do: COM5 is no port, the bare prefix names nothing,
  // and the run id and the headless switch are left out although they are settings.
  for (const char* name : {"KAVENDO_RUN_ID", "KAVENDO_HEADLESS", "TERM", "HOME", "KAVENDO_COM5",
                           "KAVENDO_", "PATH", ""})
    EXPECT_FALSE(ForwardedToJobs(name)) << name;
  // Every setting the reader knows is in --help, or is one a user does not set.
  const std::string help = SettingsHelp();
  for (const SettingEntry& entry : SettingsTable()) {
    // An entry may be listed under another text than its name; without one its name is used.
    const std::string shown(entry.shown.empty() ? entry.name : entry.shown);
    // The blanks around the text keep KAVENDO_SYSLOG from being found inside
    // KAVENDO_SYSLOG_FACILITY. An entry with no help text must not be listed at all.
    EXPECT_EQ(help.find("  " + shown + " ") != std::string::npos, !entry.help.empty()) << shown;
  }
}

}  // namespace
}  // namespace pc
