// What the system log attests of a line's sender, in the place its templates
// put it: right after the tag, before the message (docs/rsyslog/):
//   ... kavendo[4242]: [uid=1000 gid=1000 pid=4242 exe="/usr/bin/kavendo"] 2026-...
// and at the centre, before that, where it came from:
//   ... mill-3 kavendo[4242]: [from=10.0.0.7 claimed="mill-pc"] [uid=... ] 2026-...
// Only this place counts: the same words later in a message are its sender's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fleet {

struct AttestedSender {
  std::string uid, gid, pid;  // from the kernel, always there
  std::string exe;            // the program file; "" where rsyslogd could not read it
  std::string from;           // the centre's: the connection's address, "" at the station
  std::string claimed;        // the host name the message claimed, at the centre
};

// The sender's fields taken off the front of `message` (a system log line's,
// after its tag), leaving the run's line; nullopt, with `message` as it was,
// where they are not there (journal exports and files of other templates).
std::optional<AttestedSender> TakeAttestedSender(std::string_view& message);

// The programs whose lines count as kavendo's: the installed kavendo (where
// this build installs it, and beside this program), and those given with --trust.
struct TrustedPrograms {
  std::vector<std::string> paths;
};
TrustedPrograms DefaultTrustedPrograms();
// Adds `program` as given and as its real path (what the kernel names).
void Trust(TrustedPrograms& trusted, const std::string& program);

enum class SenderProgram {
  kTrusted,      // a trusted kavendo sent it
  kNotAttested,  // no program read: the sender had ended, or was another user's
  kOther,        // another program sent it: not a run of kavendo
};
SenderProgram ProgramOf(const AttestedSender& sender, const TrustedPrograms& trusted);

// "uid 1000" and, where the program is not attested, ", program not attested".
std::string SenderText(const AttestedSender& sender, SenderProgram program);

}  // namespace fleet
