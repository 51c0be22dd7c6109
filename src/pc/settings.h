// Every setting, read once into one structure from the settings files and the
// environment, each later source overriding an earlier one:
//
//   /etc/kavendo.conf                                    (KAVENDO_SYSTEM_CONF)
//   ${XDG_CONFIG_HOME:-~/.config}/kavendo/kavendo.conf
//   the environment
//
// A file holds NAME=VALUE lines with the environment's names, # comment lines
// and blank lines. Each field carries its default; each setting has one reader
// in settings.cpp, and an empty value gives the default. A value a reader does
// not understand, or a file line that is not NAME=VALUE or names no setting, is
// an error that says where it came from, the value and what is accepted; the
// run ends with it before the screen. ESCDELAY, shared with other programs,
// stays lenient. A COM port's line is checked only when that port is opened.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/com_ports.h"

namespace pc {

// Each port's default host line, by its row in kComPorts.
std::array<std::string, kComPorts.size()> DefaultComLines();

struct SoundChoice {
  enum class Way { Auto, Speaker, Alsa, Wav, Off };
  Way way = Way::Auto;
  std::string target;  // the ALSA device, or the WAV file
};

// Where a setting's value came from.
struct SettingOrigin {
  enum class Kind { Default, File, Environment };
  Kind kind = Kind::Default;
  std::string file;  // with its line, for Kind::File
  int line = 0;
};

// "default", "environment", or "FILE:LINE".
std::string OriginText(const SettingOrigin& origin);

struct Settings {
  // KAVENDO_COM1..4: the host line behind each port, by its row in kComPorts,
  // and where it came from.
  std::array<std::string, kComPorts.size()> com_lines = DefaultComLines();
  std::array<SettingOrigin, kComPorts.size()> com_line_origins;
  // KAVENDO_COM1_NAME..4: the machine on each port, "" when unnamed; 1 to 32 of
  // letters, digits, - and _, no two ports alike, none a port's own name.
  std::array<std::string, kComPorts.size()> com_names;
  std::array<SettingOrigin, kComPorts.size()> com_name_origins;
  // A name is the machine's on the line that stood when its source was read: a
  // later source that gives the port another line leaves the port unnamed, and
  // the name not carried over is kept here with where it was given and the
  // line it was given for ("" when none was dropped).
  std::array<std::string, kComPorts.size()> com_names_dropped;
  std::array<SettingOrigin, kComPorts.size()> com_name_dropped_origins;
  std::array<std::string, kComPorts.size()> com_name_dropped_lines;
  // KAVENDO_DRIVE_A..Z: the folder each drive letter stands for, "" when none.
  // C: defaults to ${XDG_DATA_HOME:-~/.local/share}/kavendo/c.
  std::array<std::string, 26> drive_folders;
  // KAVENDO_CODEPAGE: 437 or 852.
  int codepage = 437;
  // KAVENDO_SOUND: auto, speaker, alsa, alsa:NAME, wav:FILE or off.
  SoundChoice sound;
  // ESCDELAY: how long a lone ESC waits for the rest of a key sequence.
  unsigned esc_delay_ms = 25;
  // TERM: the Linux console knows no cursor-shape sequences.
  bool cursor_shapes = true;
  // TERM and KAVENDO_TITLE (on or off): whether the run's progress goes to the
  // terminal's title (not on the Linux console or a dumb terminal, nor with off).
  bool title = true;
  // KAVENDO_LOG: the file each run appends one line to; "" for none.
  std::string log_file;
  // KAVENDO_TRACE: the file every byte on the line goes to; "" for none.
  std::string trace_file;
  // KAVENDO_SYSLOG: off, on (/dev/log) or a datagram socket's path: where each
  // run's log line also goes, "" for nowhere.
  std::string syslog_socket;
  // KAVENDO_SYSLOG_FACILITY: user or local0 ... local7, as its number.
  int syslog_facility = 1;
  // XDG_STATE_HOME: where kavendo-fleet keeps its run logs and session files,
  // ${XDG_STATE_HOME:-~/.local/state}/kavendo; "" when there is no home.
  std::string state_folder;
  // KAVENDO_RUN_ID, environment only: the id the run's log line carries (run=),
  // 1 to 64 printable ASCII characters without blanks or quotes; "" for none.
  std::string run_id;
  // KAVENDO_HEADLESS (1 or 0), environment only: the console stays off any
  // terminal (in-process tests).
  bool headless = false;
};

// Every setting as one row, which the reader, kavendo --help, kavendo-fleet's
// forwarding to its jobs' windows and the checks on the manual and the
// commented kavendo.conf all go by. A family is one row: a port's line, a
// port's name, a drive's folder.
struct SettingEntry {
  enum class Family { kOne, kPortLines, kPortNames, kDrives };
  std::string_view name;  // a family's first member's for a family
  Family family = Family::kOne;
  std::string_view shown;  // how --help names it ("" for `name`)
  std::string_view help;   // --help's words, lines after the first indented; "" not listed
  bool in_files = true;    // false: read from the environment only
  // kavendo-fleet gives its jobs' windows the value it was started with; not
  // so a run's own (its id) or what the window has of its own (TERM, HOME).
  bool forwarded = true;
  bool in_manual = true;  // has a paragraph of its own in the manual's ENVIRONMENT
};

const std::vector<SettingEntry>& SettingsTable();
// The variables a row stands for: KAVENDO_COM1 ... KAVENDO_COM4 for a family.
std::vector<std::string> SettingNames(const SettingEntry& entry);
// The settings block of kavendo --help.
std::string SettingsHelp();
// Whether kavendo-fleet passes the environment variable `name` on to its jobs.
bool ForwardedToJobs(std::string_view name);

// The value of an environment variable, or nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// A settings file as read: its path (for messages) and its text.
struct SettingsFile {
  std::string path;
  std::string text;
};

struct SettingsResult {
  Settings settings;
  // "" when everything was understood; else the one line that says what was
  // not (without a program name), and `settings` is not to be used.
  std::string error;
};

// The settings from `files`, in order, then the environment `lookup` gives.
SettingsResult ReadSettings(const std::vector<SettingsFile>& files,
                            const EnvironmentLookup& lookup);

// The settings files' paths in the order they are read: KAVENDO_SYSTEM_CONF or
// /etc/kavendo.conf, then the user's under XDG_CONFIG_HOME or ~/.config.
std::vector<std::string> SettingsFilePaths(const EnvironmentLookup& lookup);

// The settings files that exist (a missing one is skipped; one that cannot be
// read is an error) and the environment, as a program other than kavendo reads
// them too (kavendo-fleet resolves its machines through these).
SettingsResult ReadAllSettings(const EnvironmentLookup& lookup);

// A port and the line behind it.
struct PortLine {
  int port = 0;          // 1 to 4
  std::string name;      // the machine's name, "" when unnamed
  std::string line;      // KAVENDO_COMn's value: a device path or a network address
  SettingOrigin origin;  // where the line came from
};

// The name a later source left behind on port row `n` (see com_names_dropped),
// where it was given and the line it names the machine on: "mill-3
// (/etc/kavendo.conf:3) names the machine on /dev/ttyUSB2, not on this line";
// "" when none was.
std::string LeftBehindName(const Settings& settings, std::size_t n);

// The port a machine name ("mill-3", exactly) or a port name ("COM2", "com2:",
// any letter case) stands for, with its line; nullopt for neither.
std::optional<PortLine> FindPortLine(const Settings& settings, std::string_view name_or_port);
// The same for port 1 to 4.
PortLine PortLineOf(const Settings& settings, int port);

// The process's settings, read from its files and environment on first use.
const Settings& TheSettings();
// What the process's settings did not understand; "" when all was understood.
const std::string& TheSettingsError();

// Reads the files and the environment again, for in-process tests that change
// them.
void RereadSettings();

}  // namespace pc
