// Everything the environment sets, read once into one structure. Each field
// carries its default; each has one reader in settings.cpp. A value a reader
// does not understand leaves the default in place.
#pragma once

#include <array>
#include <functional>
#include <string>

namespace pc {

struct SoundChoice {
  enum class Way { Auto, Speaker, Alsa, Wav, Off };
  Way way = Way::Auto;
  std::string target;  // the ALSA device, or the WAV file
};

struct Settings {
  // KAVENDO_COM1..4: the host line behind each port.
  std::array<std::string, 4> com_lines = {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"};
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
  // TERM and KAVENDO_TITLE: whether the run's progress goes to the terminal's
  // title (not on the Linux console or a dumb terminal, nor with "off").
  bool title = true;
  // KAVENDO_LOG: the file each run appends one line to; "" for none.
  std::string log_file;
  // KAVENDO_TRACE: the file every byte on the line goes to; "" for none.
  std::string trace_file;
  // KAVENDO_HEADLESS=1: the console stays off any terminal (in-process tests).
  bool headless = false;
};

// The value of an environment variable, or nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The settings as `lookup` gives the environment; the readers themselves.
Settings ReadSettings(const EnvironmentLookup& lookup);

// The process's settings, read from its environment on first use.
const Settings& TheSettings();

// Reads the environment again, for in-process tests that change it.
void RereadSettings();

}  // namespace pc
