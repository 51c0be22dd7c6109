#include "pc/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace pc {

namespace {

std::string_view Value(const EnvironmentLookup& lookup, const std::string& name) {
  const char* value = lookup(name.c_str());
  return value != nullptr ? value : "";
}

void ReadComLines(const EnvironmentLookup& lookup, Settings& s) {
  for (std::size_t n = 0; n < s.com_lines.size(); ++n) {
    std::string_view path = Value(lookup, "KAVENDO_COM" + std::to_string(n + 1));
    if (!path.empty()) s.com_lines[n] = path;
  }
}

std::string HomeFolder(const EnvironmentLookup& lookup) {
  std::string_view home = Value(lookup, "HOME");
  if (!home.empty()) return std::string(home);
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return pw->pw_dir;
  }
  return {};
}

std::string DefaultDriveC(const EnvironmentLookup& lookup) {
  // A relative XDG_DATA_HOME is to be ignored, as the base-directory rules say.
  std::string data(Value(lookup, "XDG_DATA_HOME"));
  if (data.empty() || data.front() != '/') {
    const std::string home = HomeFolder(lookup);
    if (home.empty()) return {};
    data = home + "/.local/share";
  }
  return data + "/kavendo/c";
}

void ReadDriveFolders(const EnvironmentLookup& lookup, Settings& s) {
  for (std::size_t n = 0; n < s.drive_folders.size(); ++n) {
    const char letter = static_cast<char>('A' + n);
    std::string folder(Value(lookup, std::string("KAVENDO_DRIVE_") + letter));
    if (folder.empty() && letter == 'C') folder = DefaultDriveC(lookup);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    s.drive_folders[n] = folder;
  }
}

void ReadCodepage(const EnvironmentLookup& lookup, Settings& s) {
  if (Value(lookup, "KAVENDO_CODEPAGE") == "852") s.codepage = 852;
}

void ReadSound(const EnvironmentLookup& lookup, Settings& s) {
  using Way = SoundChoice::Way;
  const std::string_view value = Value(lookup, "KAVENDO_SOUND");
  if (value.empty() || value == "auto") {
    s.sound = {Way::Auto, ""};
  } else if (value == "speaker") {
    s.sound = {Way::Speaker, ""};
  } else if (value == "alsa") {
    s.sound = {Way::Alsa, "default"};
  } else if (value.starts_with("alsa:")) {
    s.sound = {Way::Alsa, std::string(value.substr(5))};
  } else if (value.starts_with("wav:")) {
    s.sound = {Way::Wav, std::string(value.substr(4))};
  } else {
    s.sound = {Way::Off, ""};  // "off", or a setting not understood
  }
}

// Whole milliseconds up to ten seconds; anything else is ignored, as terminal
// libraries ignore an ESCDELAY they cannot read.
void ReadEscDelay(const EnvironmentLookup& lookup, Settings& s) {
  const std::string_view value = Value(lookup, "ESCDELAY");
  unsigned ms = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) return;
  if (ms <= 10000) s.esc_delay_ms = ms;
}

void ReadTerm(const EnvironmentLookup& lookup, Settings& s) {
  s.cursor_shapes = !Value(lookup, "TERM").starts_with("linux");
}

void ReadTitle(const EnvironmentLookup& lookup, Settings& s) {
  const std::string_view term = Value(lookup, "TERM");
  s.title = !(term.empty() || term == "dumb" || term.starts_with("linux") ||
              Value(lookup, "KAVENDO_TITLE") == "off");
}

void ReadRecordFiles(const EnvironmentLookup& lookup, Settings& s) {
  s.log_file = Value(lookup, "KAVENDO_LOG");
  s.trace_file = Value(lookup, "KAVENDO_TRACE");
}

void ReadHeadless(const EnvironmentLookup& lookup, Settings& s) {
  s.headless = Value(lookup, "KAVENDO_HEADLESS") == "1";
}

Settings& Current() {
  static Settings settings = ReadSettings(std::getenv);
  return settings;
}

}  // namespace

Settings ReadSettings(const EnvironmentLookup& lookup) {
  Settings s;
  ReadComLines(lookup, s);
  ReadDriveFolders(lookup, s);
  ReadCodepage(lookup, s);
  ReadSound(lookup, s);
  ReadEscDelay(lookup, s);
  ReadTerm(lookup, s);
  ReadTitle(lookup, s);
  ReadRecordFiles(lookup, s);
  ReadHeadless(lookup, s);
  return s;
}

const Settings& TheSettings() {
  return Current();
}

void RereadSettings() {
  Current() = ReadSettings(std::getenv);
}

}  // namespace pc
