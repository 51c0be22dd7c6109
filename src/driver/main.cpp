#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/run_sequence.h"
#include "pc/commands/port_listing.h"
#include "pc/dos/dos_command_line.h"
#include "pc/process/raised_rights.h"
#include "pc/process/standard_descriptors.h"
#include "pc/settings.h"
#include "pc/text_escape.h"

namespace {

constexpr char kHelp[] =
    "usage: kavendo ARCHIVE PORT        e.g.  kavendo anything.640 com2:\n"
    "\n"
    "Sends ARCHIVE over the serial line behind PORT (COM1: to COM4:, any letter\n"
    "case) to the device, byte by byte against its echoes, on a full-screen 80x25\n"
    "display, then shows the archive's info file (C:\\pelm\\info\\NAME.inf).\n"
    "Any key during the transfer breaks it.\n"
    "\n"
    "The line runs at 9600 baud, 7 data bits, odd parity, 1 stop bit, no flow\n"
    "control; these are fixed.\n"
    "\n"
    "Settings, from /etc/kavendo.conf, then ~/.config/kavendo/kavendo.conf\n"
    "(${XDG_CONFIG_HOME}/kavendo/kavendo.conf), then the environment, each later\n"
    "one overriding; a file holds NAME=VALUE lines and # comments:\n";

constexpr char kHelpAfterSettings[] =
    "A setting not understood ends the run before the screen, saying where.\n"
    "\n"
    "Each archive byte's echo is compared with the byte on the line's 7 bits; the\n"
    "screen shows what came back and the transfer goes on, as ever, but the title\n"
    "counts the echoes that differed and the log line gives echo_mismatches=N,\n"
    "with the first one's offset and its two bytes.\n"
    "\n"
    "Exit status: 0 uploaded (also with echo mismatches); 1 nothing or not all of\n"
    "it uploaded (also a break after a lost line); 255 Ctrl-C; 128+N ended by\n"
    "signal N (129 also when the terminal hangs up); another number a run-time\n"
    "error.\n"
    "\n"
    "  kavendo --help             this text\n"
    "  kavendo --version          the version\n"
    "  kavendo --ports            what COM1 to COM4 map to, where that was set, and\n"
    "                             for a device whether it is there, who holds it and\n"
    "                             whether you may open it; opens no line\n"
    "  kavendo --ports --probe    the same, and asks each network line's server\n"
    "                             whether it takes a connection now (1 s, nothing sent)\n";

// KAVENDO_VERSION must expand to a string literal, since it is joined to its neighbours at compile
// time.
constexpr char kVersion[] = "kavendo " KAVENDO_VERSION "\n";

// Standard output only; a write that fails (a full disk, a closed pipe) is a
// failure, not a silent success.
int Print(const char* text) {
  // fputs may only fill the buffer, so a full disk can first show at the flush. Without it the
  // failure would come at exit, after 0 had been returned. If fputs fails, the flush is skipped
  // and errno still belongs to the first failure.
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "kavendo: standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: a closed 0-2 must not go to the terminal or a line.
  pc::OpenClosedStandardDescriptors();
  pc::RefuseRaisedRights("kavendo");
  // Asked for on their own, these never touch the screen.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    return Print((kHelp + pc::SettingsHelp() + kHelpAfterSettings).c_str());
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return Print(kVersion);
  const bool ports = argc >= 2 && std::strcmp(argv[1], "--ports") == 0;
  const bool probe = ports && argc >= 3 && std::strcmp(argv[2], "--probe") == 0;
  // --ports takes --probe and nothing more: another word is refused, neither
  // listed past nor taken for an archive.
  if (ports && argc > (probe ? 3 : 2)) {
    std::fprintf(stderr,
                 "kavendo: %s is not understood after --ports; usage: kavendo --ports [--probe]\n",
                 pc::EscapedText(argv[probe ? 3 : 2]).c_str());
    return 1;
  }
  // A setting not understood ends the run before the screen, as nothing has been done yet.
  if (const std::string& error = pc::TheSettingsError(); !error.empty()) {
    std::fprintf(stderr, "kavendo: %s\n", error.c_str());
    return 1;
  }
  if (ports) return Print(pc::PortListing(pc::TheSettings(), probe).c_str());
  pc::SetCommandLine(argc, argv);
  RunKavendo();
}
