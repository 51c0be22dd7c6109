/*
 * Builds one Settings value from settings files and the environment. Rows() ties each setting to a
 * reader function, and MakeReaders spreads it into one Reader per variable name. Files and
 * environment both go through Apply, which lets the reader write into a shared Draft, so a later
 * source simply overwrites an earlier one. What depends on several settings waits until every
 * source is in: EndSource after each source, then DropNamesOfOtherLines, CheckNamesUnique and
 * SettleDerived, in that order. The first error stops the reading and travels up as a string, ""
 * meaning none. The process's own copy sits in Current(), filled on first use.
 */
#include "pc/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "pc/regular_file.h"
#include "pc/text_escape.h"

namespace pc {

namespace {

constexpr std::size_t kLongestName = 32;

// The settings while their sources are read; what depends on several of them
// is settled at the end.
struct Draft {
  Settings s;
  // Kept apart from s.title because TERM has a say too; SettleDerived joins the two.
  bool title_wanted = true;
  // The port names the source being read gave, and the line that stood for
  // each name once its source was read.
  std::array<bool, kComPorts.size()> named_here{};
  // DropNamesOfOtherLines compares this with the final line to tell whether the name still fits.
  std::array<std::string, kComPorts.size()> line_when_named;
};

// Puts one value into the draft; false when the value is not understood.
using ReadValue = bool (*)(std::string_view value, std::size_t index, const SettingOrigin& origin,
                           Draft& d);

// One variable name and how to read it; a family such as the drives becomes one Reader per member,
// told apart by `index`.
struct Reader {
  std::string name;
  ReadValue read;
  std::size_t index = 0;      // the port or drive letter a family's member stands for
  const char* accepted = "";  // what it takes, for the message when it is refused
  bool in_files = true;       // false: the environment's alone
};

// An empty value puts the default line back over an earlier source's, and the origin then names
// the source that gave the empty value. The line itself is taken unchecked.
bool ReadComLine(std::string_view value, std::size_t n, const SettingOrigin& origin, Draft& d) {
  d.s.com_lines[n] = value.empty() ? kComPorts[n].default_line : value;
  d.s.com_line_origins[n] = origin;
  return true;
}

// Spelled out as ASCII ranges so that the answer does not change with the locale, as isalnum's
// can.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// 1 to 4 for "COMn" or "COMn:" in any letter case, else 0.
int PortNumberOf(std::string_view text) {
  // One colon is dropped at most: "com2:" becomes "com2" and matches, while "com2::" keeps a colon
  // and gives 0.
  if (text.ends_with(':')) text.remove_suffix(1);
  // Applied to the given text alone; the table's device name is compared as it stands.
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  for (const ComPort& port : kComPorts) {
    // Rows count from 0 and ports from 1, which leaves 0 free to mean no port. The lengths must
    // agree as well, so "COM12" is not taken for COM1.
    if (std::ranges::equal(text, port.device, {}, upper)) return static_cast<int>(port.index + 1);
  }
  return 0;
}

// A port's own name is refused because FindPortLine tries port names first and would never reach a
// machine called "com2". An empty value passes every check and takes away the name an earlier
// source gave.
bool ReadComName(std::string_view value, std::size_t n, const SettingOrigin& origin, Draft& d) {
  if (value.size() > kLongestName || PortNumberOf(value) != 0) return false;
  for (const char c : value) {
    if (!IsNameChar(c)) return false;
  }
  d.s.com_names[n] = value;
  d.s.com_name_origins[n] = origin;
  // Only noted here: the port's line may follow further down in the same source, so EndSource
  // pairs the two once the source is done.
  d.named_here[n] = true;
  return true;
}

// Stored as written; SettleDerived fills in C: when it is empty and strips trailing slashes.
bool ReadDrive(std::string_view value, std::size_t n, const SettingOrigin&, Draft& d) {
  d.s.drive_folders[n] = value;
  return true;
}

bool ReadCodepage(std::string_view value, std::size_t, const SettingOrigin&, Draft& d) {
  if (value.empty() || value == "437") {
    d.s.codepage = 437;
  } else if (value == "852") {
    d.s.codepage = 852;
  } else {
    return false;
  }
  return true;
}

// Way and target are set together in each branch, so no target of an earlier source survives a
// later choice. A prefix with nothing after it is refused: "alsa:" is 5 characters long, and the
// test asks for more than 5.
bool ReadSound(std::string_view value, std::size_t, const SettingOrigin&, Draft& d) {
  using Way = SoundChoice::Way;
  SoundChoice& sound = d.s.sound;
  if (value.empty() || value == "auto") {
    sound = {Way::Auto, ""};
  } else if (value == "speaker") {
    sound = {Way::Speaker, ""};
  } else if (value == "alsa") {
    sound = {Way::Alsa, "default"};
  } else if (value.starts_with("alsa:") && value.size() > 5) {
    // Everything after the first colon is the device, further colons included: "alsa:hw:1" gives
    // "hw:1".
    sound = {Way::Alsa, std::string(value.substr(5))};
  } else if (value.starts_with("wav:") && value.size() > 4) {
    sound = {Way::Wav, std::string(value.substr(4))};
  } else if (value == "off") {
    sound = {Way::Off, ""};
  } else {
    return false;
  }
  return true;
}

bool ReadTitle(std::string_view value, std::size_t, const SettingOrigin&, Draft& d) {
  if (value != "" && value != "on" && value != "off") return false;
  d.title_wanted = value != "off";
  return true;
}

bool ReadLog(std::string_view value, std::size_t, const SettingOrigin&, Draft& d) {
  d.s.log_file = value;
  return true;
}

bool ReadTrace(std::string_view value, std::size_t, const SettingOrigin&, Draft& d) {
  d.s.trace_file = value;
  return true;
}

// A path must start with a slash, so a mistyped word such as "yes" is refused instead of being
// taken for a socket's name.
bool ReadSyslog(std::string_view value, std::size_t, const SettingOrigin&, Draft& d) {
  if (value.empty() || value == "off") {
    d.s.syslog_socket.clear();
  } else if (value == "on") {
    d.s.syslog_socket = "/dev/log";
  } else if (value.starts_with('/')) {
    d.s.syslog_socket = value;
  } else {
    return false;
  }
  return true;
}

bool ReadSyslogFacility(std::string_view value, std::size_t, const SettingOrigin&, Draft& d) {
  // syslog(3)'s numbers: user is 1, local0 to local7 are 16 to 23.
  if (value.empty() || value == "user") {
    d.s.syslog_facility = 1;
  } else if (value.size() == 6 && value.starts_with("local") && value[5] >= '0' &&
             value[5] <= '7') {
    // The digit is added to local0's number: "local3" gives 16 + 3 = 19.
    d.s.syslog_facility = 16 + (value[5] - '0');
  } else {
    return false;
  }
  return true;
}

// Whole milliseconds up to ten seconds; anything else is ignored, as terminal
// libraries ignore an ESCDELAY they cannot read.
bool ReadEscDelay(std::string_view value, std::size_t, const SettingOrigin&, Draft& d) {
  // from_chars takes no leading blank or sign, so " 25" and "-5" fail; "25ms" parses but stops
  // before the end, and a number too large for unsigned reports an error. In all these cases the
  // value already in the draft stays, be it the default or an earlier source's.
  unsigned ms = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (value.empty()) {
    d.s.esc_delay_ms = 25;
  } else if (error == std::errc() && end == value.data() + value.size() && ms <= 10000) {
    d.s.esc_delay_ms = ms;
  }
  return true;
}

// An id a caller gives the run to find its log line by: no blank or quote
// that could end the field, nothing a terminal acts on. Unlike the others an
// empty one is refused: a caller that meant to give one gave none.
bool ReadRunId(std::string_view value, std::size_t, const SettingOrigin&, Draft& d) {
  constexpr std::size_t kLongestRunId = 64;
  if (value.empty() || value.size() > kLongestRunId) return false;
  for (const char c : value) {
    // Bytes above 127 are refused whether char is signed or not: signed they are negative and fall
    // below the blank, unsigned they lie above '~'.
    if (c <= ' ' || c > '~' || c == '"' || c == '\'') return false;
  }
  d.s.run_id = value;
  return true;
}

bool ReadHeadless(std::string_view value, std::size_t, const SettingOrigin&, Draft& d) {
  if (value != "" && value != "0" && value != "1") return false;
  d.s.headless = value == "1";
  return true;
}

// Read elsewhere (the files' paths, the terminal, the default drive C:); named
// here so that a file line naming them says they are the environment's.
bool ReadNothing(std::string_view, std::size_t, const SettingOrigin&, Draft&) {
  // Returning true keeps the value from being reported as not understood; nothing is stored.
  return true;
}

// The table's rows with their readers, in --help's order.
struct Row {
  // A reader that can return false needs `accepted` filled in, since Apply ends its message with
  // it.
  SettingEntry entry;
  ReadValue read;
  const char* accepted = "";  // what it takes, for the message when it is refused
};

using F = SettingEntry::Family;

// Built on first call, so it can be used whatever the order of static initialisation. The row
// order is also the order in which ReadEnvironment looks variables up, and so decides which of
// several bad values is reported.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {{"KAVENDO_COM1", F::kPortLines, "KAVENDO_COM1 ... KAVENDO_COM4",
        "the host line behind each port\n(default /dev/ttyS0 ... /dev/ttyS3)"},
       ReadComLine},
      {{"KAVENDO_COM1_NAME", F::kPortNames, "KAVENDO_COM1_NAME ... _COM4_NAME",
        "the machine on each port: 1 to 32 of\nletters, digits, - and _"},
       ReadComName,
       "1 to 32 of letters, digits, - and _, not a port's name"},
      {{"KAVENDO_DRIVE_A", F::kDrives, "KAVENDO_DRIVE_C (_A ... _Z)",
        "the folder a drive letter stands for"},
       ReadDrive},
      {{"KAVENDO_CODEPAGE", F::kOne, "", "437 (default) or 852"}, ReadCodepage, "437 or 852"},
      {{"KAVENDO_SOUND", F::kOne, "", "auto, speaker, alsa, alsa:NAME, wav:FILE, off"},
       ReadSound,
       "auto, speaker, alsa, alsa:NAME, wav:FILE or off"},
      {{"KAVENDO_TITLE", F::kOne, "", "on (default), or off: no progress in the title"},
       ReadTitle,
       "on or off"},
      {{"KAVENDO_LOG", F::kOne, "", "a file each run appends one line to"}, ReadLog},
      {{"KAVENDO_TRACE", F::kOne, "", "a file that gets every byte on the line"}, ReadTrace},
      {{"KAVENDO_SYSLOG", F::kOne, "",
        "off (default), on (/dev/log) or a socket's path:\neach run's log line also to the "
        "system log"},
       ReadSyslog,
       "off, on or the absolute path of a datagram socket"},
      {{"KAVENDO_SYSLOG_FACILITY", F::kOne, "", "user (default) or local0 ... local7"},
       ReadSyslogFacility,
       "user or local0 to local7"},
      {{"ESCDELAY", F::kOne, "", "ms a lone ESC waits for a key sequence (25)"}, ReadEscDelay},
      {{"KAVENDO_SYSTEM_CONF", F::kOne, "", "read in place of /etc/kavendo.conf", false},
       ReadNothing},
      {{"KAVENDO_RUN_ID", F::kOne, "", "an id the log line carries", false, false},
       ReadRunId,
       "1 to 64 printable ASCII characters, no blanks or quotes"},
      {{"KAVENDO_HEADLESS", F::kOne, "", "", false, false}, ReadHeadless, "1 or 0"},
      // Read elsewhere (the terminal, the files' and folders' places).
      {{"TERM", F::kOne, "", "", false, false}, ReadNothing},
      {{"HOME", F::kOne, "", "", false, false, false}, ReadNothing},
      {{"XDG_CONFIG_HOME", F::kOne, "", "", false, true, false}, ReadNothing},
      {{"XDG_DATA_HOME", F::kOne, "", "", false, true, false}, ReadNothing},
      {{"XDG_STATE_HOME", F::kOne, "", "", false, true, false}, ReadNothing},
  };
  return rows;
}

// The position within SettingNames becomes the reader's index into the arrays of Settings:
// KAVENDO_DRIVE_C is the third name and gets index 2, which is drive_folders[2].
std::vector<Reader> MakeReaders() {
  std::vector<Reader> readers;
  for (const Row& row : Rows()) {
    const std::vector<std::string> names = SettingNames(row.entry);
    for (std::size_t n = 0; n < names.size(); ++n)
      readers.push_back({names[n], row.read, n, row.accepted, row.entry.in_files});
  }
  return readers;
}

// The list is not changed once built, so the pointers ReaderNamed hands out stay valid.
const std::vector<Reader>& Readers() {
  static const std::vector<Reader> readers = MakeReaders();
  return readers;
}

// The match is exact, letter case included; nullptr for a name that is in no row.
const Reader* ReaderNamed(std::string_view name) {
  for (const Reader& reader : Readers()) {
    if (reader.name == name) return &reader;
  }
  return nullptr;
}

// "" when the reader takes the value, else the message.
std::string Apply(const Reader& reader, std::string_view value, const SettingOrigin& origin,
                  Draft& d) {
  // The value is escaped in the message, since it is outside text that may hold control
  // characters.
  if (reader.read(value, reader.index, origin, d)) return {};
  return OriginText(origin) + ": " + reader.name + "=" + EscapedText(value) +
         " is not understood; it takes " + reader.accepted;
}

// Carriage returns count as blanks, so a file with CR LF line ends reads the same as one with LF.
// Text of nothing but blanks gives an empty view.
std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A value wholly in double or single quotes, as a shell would write it, without them.
std::string_view Unquoted(std::string_view value) {
  // At least two characters are needed, or a lone quote would serve as both its own opening and
  // closing one. No escapes are read inside, and "" in quotes is an empty value, which most
  // readers take as the default.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// A # starts a comment only as the first character after blanks; later in the line it is part of
// the value.
std::string ReadFileLine(std::string_view text, const SettingOrigin& origin, Draft& d) {
  text = Trimmed(text);
  if (text.empty() || text.front() == '#') return {};
  const std::string where = OriginText(origin) + ": ";
  // The first = divides the line, so a value may hold more of them: NAME=a=b gives "a=b".
  const std::size_t equals = text.find('=');
  const std::string_view name =
      Trimmed(equals == std::string_view::npos ? std::string_view() : text.substr(0, equals));
  // This also catches a line without any =, whose name was left empty above. From here on `equals`
  // is a real position, which the substr at the end relies on.
  if (name.empty()) {
    return where + "\"" + EscapedText(text) +
           "\" is not NAME=VALUE (a setting's name, =, its value)";
  }
  const Reader* reader = ReaderNamed(name);
  if (reader == nullptr) {
    return where + EscapedText(name) + " names no setting (kavendo --help lists them)";
  }
  if (!reader->in_files) return where + reader->name + " is read from the environment only";
  // Trimming comes before unquoting, so blanks outside the quotes go and blanks inside them stay.
  return Apply(*reader, Unquoted(Trimmed(text.substr(equals + 1))), origin, d);
}

// The lines are views into file.text, which must outlive the call; the readers copy what they
// keep. When a name occurs twice in a file, the later line wins.
std::string ReadFile(const SettingsFile& file, Draft& d) {
  std::string_view text = file.text;
  // An editor's UTF-8 byte-order mark is no part of the first name.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Blank and comment lines are counted too, so the number in a message matches an editor's. A
  // last line without a newline is read, and a final newline adds no extra line.
  for (int line = 1; !text.empty(); ++line) {
    const std::size_t end = text.find('\n');
    const std::string_view this_line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::string error =
        ReadFileLine(this_line, {SettingOrigin::Kind::File, file.path, line}, d);
    if (!error.empty()) return error;
  }
  return {};
}

// A source is read: its names are for the lines that stand now.
void EndSource(Draft& d) {
  // Runs after the whole source, so a file may give a port's name before or after its line. A port
  // not named in this source keeps the line noted earlier, even if this source changed
  // com_lines[n].
  for (std::size_t n = 0; n < kComPorts.size(); ++n) {
    if (d.named_here[n]) d.line_when_named[n] = d.s.com_lines[n];
    d.named_here[n] = false;
  }
}

// A name given in an earlier source than its port's line names the machine on
// the line that stood then; on another line it would name the wrong machine.
void DropNamesOfOtherLines(Draft& d) {
  // For example, a file gives COM1 the line /dev/ttyUSB2 and the name mill-3, then the environment
  // gives COM1 /dev/ttyUSB0: the strings differ, so mill-3 moves to com_names_dropped. Had the
  // environment repeated /dev/ttyUSB2, the name would stay. The texts are compared, so two paths
  // to one device count as different lines.
  Settings& s = d.s;
  for (std::size_t n = 0; n < kComPorts.size(); ++n) {
    if (s.com_names[n].empty() || d.line_when_named[n] == s.com_lines[n]) continue;
    s.com_names_dropped[n] = std::move(s.com_names[n]);
    s.com_name_dropped_origins[n] = s.com_name_origins[n];
    s.com_name_dropped_lines[n] = d.line_when_named[n];
    // A moved-from string has no specified content; clearing it makes the port surely unnamed.
    s.com_names[n].clear();
    s.com_name_origins[n] = {};
  }
}

// Treats an unset variable like an empty one. The view borrows the string that `lookup` returned,
// so it must be used before that string can change.
std::string_view Value(const EnvironmentLookup& lookup, const char* name) {
  const char* value = lookup(name);
  return value != nullptr ? value : "";
}

std::string ReadEnvironment(const EnvironmentLookup& lookup, Draft& d) {
  for (const Reader& reader : Readers()) {
    const char* value = lookup(reader.name.c_str());
    // Only an unset variable leaves the files' value alone. One set to "" is applied, and so can
    // put the default back over a file's value.
    if (value == nullptr) continue;
    std::string error = Apply(reader, value, {SettingOrigin::Kind::Environment, "", 0}, d);
    if (!error.empty()) return error;
  }
  return {};
}

// Each machine's name stands for one port: a job or a window can name it.
std::string CheckNamesUnique(const Settings& s) {
  for (std::size_t n = 0; n < s.com_names.size(); ++n) {
    // Looking only at lower ports meets each pair once and lays the message on the higher port.
    // Unnamed ports are skipped, or two of them would count as alike.
    for (std::size_t m = 0; m < n; ++m) {
      if (s.com_names[n].empty() || s.com_names[n] != s.com_names[m]) continue;
      return OriginText(s.com_name_origins[n]) + ": " + std::string(kComPorts[n].name_setting) +
             "=" + s.com_names[n] + " is " + std::string(kComPorts[m].device) +
             "'s name already (" + OriginText(s.com_name_origins[m]) +
             "); each port needs a name of its own";
    }
  }
  return {};
}

std::string HomeFolder(const EnvironmentLookup& lookup) {
  const std::string_view home = Value(lookup, "HOME");
  if (!home.empty()) return std::string(home);
  // Without HOME the password database is asked for the effective user. Its entry lies in storage
  // a later call may overwrite, so the folder is copied out at once.
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return {};
}

// An XDG base folder; a relative one is to be ignored, as the base-directory
// rules say. "" when neither it nor a home folder is known.
std::string BaseFolder(const EnvironmentLookup& lookup, const char* variable,
                       const char* under_home) {
  const std::string_view folder = Value(lookup, variable);
  if (!folder.empty() && folder.front() == '/') return std::string(folder);
  const std::string home = HomeFolder(lookup);
  return home.empty() ? std::string() : home + under_home;
}

// Works from the finished draft, since a default here must not hide a value that a later source
// would have given. With no home folder known, C: and state_folder stay empty.
void SettleDerived(const EnvironmentLookup& lookup, Draft& d) {
  std::string& drive_c = d.s.drive_folders[2];
  if (drive_c.empty()) {
    const std::string data = BaseFolder(lookup, "XDG_DATA_HOME", "/.local/share");
    if (!data.empty()) drive_c = data + "/kavendo/c";
  }
  // "/srv/c//" becomes "/srv/c"; the size test keeps a plain "/" from becoming empty.
  for (std::string& folder : d.s.drive_folders) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  }
  const std::string state = BaseFolder(lookup, "XDG_STATE_HOME", "/.local/state");
  if (!state.empty()) d.s.state_folder = state + "/kavendo";
  const std::string_view term = Value(lookup, "TERM");
  // The prefix also covers variants such as "linux-16color". An empty TERM turns the title off
  // below but leaves cursor shapes on.
  d.s.cursor_shapes = !term.starts_with("linux");
  d.s.title = d.title_wanted && !(term.empty() || term == "dumb" || term.starts_with("linux"));
}

// A settings file is a few lines; one larger than this is something else.
constexpr std::int64_t kLargestSettingsFile = 1 << 20;

// The file's text; nullopt when it does not exist, an error when it cannot be
// read or is no settings file (not a regular file, or too large).
std::optional<std::string> LoadFile(const std::string& path, std::string& error) {
  std::string text;
  bool missing = false;
  error = ReadRegularFile(path, kLargestSettingsFile, text, &missing);
  // A missing file is normal, so its message is dropped; the caller sees nullopt with no error. An
  // empty file is different: it gives an empty text.
  if (missing) error.clear();
  if (!error.empty() || missing) return std::nullopt;
  return text;
}

struct ProcessSettings {
  SettingsResult result;
  bool read = false;
};

ProcessSettings& Current() {
  static ProcessSettings current;
  // The flag, not the result, tells whether reading has happened, so a failed read is kept as well
  // and not tried again on each call.
  if (!current.read) {
    current.result = ReadAllSettings(std::getenv);
    current.read = true;
  }
  return current;
}

}  // namespace

const std::vector<SettingEntry>& SettingsTable() {
  static const std::vector<SettingEntry> table = [] {
    std::vector<SettingEntry> entries;
    for (const Row& row : Rows()) entries.push_back(row.entry);
    return entries;
  }();
  return table;
}

// The order of the names is a contract: MakeReaders uses each position as the array index. The 26
// letters match the size of drive_folders.
std::vector<std::string> SettingNames(const SettingEntry& entry) {
  std::vector<std::string> names;
  switch (entry.family) {
    case SettingEntry::Family::kOne:
      names.emplace_back(entry.name);
      break;
    case SettingEntry::Family::kPortLines:
      for (const ComPort& port : kComPorts) names.emplace_back(port.setting);
      break;
    case SettingEntry::Family::kPortNames:
      for (const ComPort& port : kComPorts) names.emplace_back(port.name_setting);
      break;
    case SettingEntry::Family::kDrives:
      for (char letter = 'A'; letter <= 'Z'; ++letter)
        names.push_back(std::string("KAVENDO_DRIVE_") + letter);
      break;
  }
  return names;
}

std::string SettingsHelp() {
  constexpr std::size_t kHelpColumn = 33;
  std::string text;
  for (const SettingEntry& entry : SettingsTable()) {
    if (entry.help.empty()) continue;
    std::string line = "  " + std::string(entry.shown.empty() ? entry.name : entry.shown);
    // The name is padded to the help column, but always gets at least one blank: the 15 characters
    // of "  KAVENDO_TITLE" grow to 33, while a line of 34 grows to 35.
    line.resize(std::max(line.size() + 1, kHelpColumn), ' ');
    std::string_view help = entry.help;
    line += entry.in_files ? "" : "(environment) ";
    for (;;) {
      const std::size_t end = help.find('\n');
      text += line + std::string(help.substr(0, end)) + "\n";
      if (end == std::string_view::npos) break;
      help.remove_prefix(end + 1);
      // Further lines of the help text start with blanks up to the help column.
      line = std::string(kHelpColumn, ' ');
    }
  }
  return text;
}

// Goes through every member of a family, so KAVENDO_DRIVE_Q is found although its row is named
// after drive A. A name in no row gives false.
bool ForwardedToJobs(std::string_view name) {
  for (const SettingEntry& entry : SettingsTable()) {
    if (!entry.forwarded) continue;
    for (const std::string& member : SettingNames(entry))
      if (member == name) return true;
  }
  return false;
}

std::array<std::string, kComPorts.size()> DefaultComLines() {
  std::array<std::string, kComPorts.size()> lines;
  // Placed by the port's own index, the same one that com_lines is read by.
  for (const ComPort& port : kComPorts) lines[port.index] = port.default_line;
  return lines;
}

std::string OriginText(const SettingOrigin& origin) {
  switch (origin.kind) {
    case SettingOrigin::Kind::Default:
      return "default";
    case SettingOrigin::Kind::Environment:
      return "environment";
    case SettingOrigin::Kind::File:
      break;
  }
  return EscapedText(origin.file) + ":" + std::to_string(origin.line);
}

std::string LeftBehindName(const Settings& settings, std::size_t n) {
  if (settings.com_names_dropped[n].empty()) return {};
  return EscapedText(settings.com_names_dropped[n]) + " (" +
         OriginText(settings.com_name_dropped_origins[n]) + ") names the machine on " +
         EscapedText(settings.com_name_dropped_lines[n]) + ", not on this line";
}

// After an error the remaining sources are skipped; the settling steps still run, but their
// outcome is thrown away at the end.
SettingsResult ReadSettings(const std::vector<SettingsFile>& files,
                            const EnvironmentLookup& lookup) {
  Draft d;
  std::string error;
  for (const SettingsFile& file : files) {
    if (error.empty()) error = ReadFile(file, d);
    EndSource(d);
  }
  if (error.empty()) error = ReadEnvironment(lookup, d);
  // The environment is a source like the files, so names given there are tied to the lines that
  // stand after it.
  EndSource(d);
  // Must come before the uniqueness check: a name dropped from one port is free for another, and
  // would otherwise be reported as given twice.
  DropNamesOfOtherLines(d);
  if (error.empty()) error = CheckNamesUnique(d.s);
  SettleDerived(lookup, d);
  // With an error the caller gets plain defaults, never a half-read draft.
  return {error.empty() ? d.s : Settings{}, error};
}

// The user's file comes last so that it overrides the system one; it is left out when no base
// folder is known.
std::vector<std::string> SettingsFilePaths(const EnvironmentLookup& lookup) {
  const std::string_view system = Value(lookup, "KAVENDO_SYSTEM_CONF");
  std::vector<std::string> paths = {system.empty() ? "/etc/kavendo.conf" : std::string(system)};
  const std::string config = BaseFolder(lookup, "XDG_CONFIG_HOME", "/.config");
  if (!config.empty()) paths.push_back(config + "/kavendo/kavendo.conf");
  return paths;
}

// All files are loaded before any is parsed, so an unreadable user file is reported ahead of a bad
// line in the system file.
SettingsResult ReadAllSettings(const EnvironmentLookup& lookup) {
  std::vector<SettingsFile> files;
  for (const std::string& path : SettingsFilePaths(lookup)) {
    std::string error;
    std::optional<std::string> text = LoadFile(path, error);
    if (!error.empty()) return {Settings{}, error};
    if (text) files.push_back({path, std::move(*text)});
  }
  return ReadSettings(files, lookup);
}

// `port` must be 1 to 4; it is turned into a row without a check.
PortLine PortLineOf(const Settings& settings, int port) {
  const auto n = static_cast<std::size_t>(port - 1);
  return {port, settings.com_names[n], settings.com_lines[n], settings.com_line_origins[n]};
}

std::optional<PortLine> FindPortLine(const Settings& settings, std::string_view name_or_port) {
  if (const int port = PortNumberOf(name_or_port); port != 0) return PortLineOf(settings, port);
  for (std::size_t n = 0; n < settings.com_names.size(); ++n) {
    // Unnamed ports hold "", so without the emptiness test an empty query would match the first of
    // them.
    if (!name_or_port.empty() && settings.com_names[n] == name_or_port) {
      return PortLineOf(settings, static_cast<int>(n + 1));
    }
  }
  return std::nullopt;
}

// The reference stays valid across RereadSettings, which assigns into the same object, but what it
// refers to changes.
const Settings& TheSettings() {
  return Current().result.settings;
}

// Worth asking before TheSettings is relied on: after an error that one holds only defaults.
const std::string& TheSettingsError() {
  return Current().result.error;
}

void RereadSettings() {
  Current().result = ReadAllSettings(std::getenv);
}

}  // namespace pc
