/*
 * Turns the command line into an Options, or into a message saying why it was refused, and builds
 * the usage and help texts. Two tables drive it: kOptions pairs an option with the function that
 * takes its value, and Modes() lists the modes with the options they allow. ParseCommandLine reads
 * the words once, storing values as it meets them, and leaves the question of which options fit
 * the mode to CheckMode, since an option may stand before its mode. UsageLines reads the same
 * tables, so parser and usage agree. Throughout, an empty string returned as an error means
 * success.
 */
#include "modes.h"

#include <algorithm>
#include <charconv>

namespace fleet {

namespace {

using std::string_view_literals::operator""sv;

std::string Str(std::string_view text) {
  return std::string(text);
}

std::string TakeMax(Options& o, std::string_view value) {
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), o.max);
  // from_chars stops at the first byte that is not part of the number, so "12x" parses as 12 and
  // is refused because the end was not reached. An empty value, a leading '+' and a number too big
  // for the type set ec; "-1" parses and falls to the last test.
  if (ec != std::errc() || end != value.data() + value.size() || o.max < 0)
    return "--max takes a number, 0 for any, not " + Str(value);
  return {};
}

std::string TakeDetach(Options& o, std::string_view) {
  o.detach = true;
  return {};
}

std::string TakeSocket(Options& o, std::string_view value) {
  // The name is for tmux -L, which places the socket in tmux's own folder, so a slash has no place
  // in it.
  if (value.empty() || value.find('/') != std::string_view::npos)
    return "--socket takes a name, not a path";
  o.socket = value;
  return {};
}

std::string TakeMachine(Options& o, std::string_view value) {
  o.filter.machine = value;
  return {};
}

std::string TakeSince(Options& o, std::string_view value) {
  o.filter.since = SinceSeconds(value);
  // The filter is written before the test; on failure the caller gives up the whole Options, so
  // the unset value goes no further.
  if (!o.filter.since) return "--since takes YYYY-MM-DD or an RFC 3339 time, not " + Str(value);
  return {};
}

std::string TakeTrust(Options& o, std::string_view value) {
  if (value.empty() || !value.starts_with('/'))
    return "--trust takes a program's full path, not " + Str(value);
  Trust(o.filter.trusted, Str(value));
  return {};
}

std::string TakeRun(Options& o, std::string_view value) {
  if (value.empty()) return "--run takes a fleet's stem or a run's id";
  o.filter.run = value;
  return {};
}

std::string TakeLatest(Options& o, std::string_view) {
  o.latest = true;
  return {};
}

// An option as the parser and the usage see it. An empty `value` means the next word is not
// consumed, and take is then called with "".
struct OptionRow {
  std::string_view name;
  std::string_view value;  // its value's name in the usage; "" for none
  // Takes the option's value into the options; why not, "" when taken.
  std::string (*take)(Options&, std::string_view value);
};

const OptionRow kOptions[] = {
    {"--max", "N", TakeMax},          {"--detach", "", TakeDetach},
    {"--socket", "NAME", TakeSocket}, {"--machine", "NAME", TakeMachine},
    {"--since", "WHEN", TakeSince},   {"--trust", "PROGRAM", TakeTrust},
    {"--run", "STEM", TakeRun},       {"--latest", "", TakeLatest},
};

// A mode and what may go with it. The names in `options` must also be in kOptions, because
// UsageLines looks them up without a null test.
struct ModeRow {
  Mode mode;
  std::string_view word;     // the mode's option; "" for a job file's run
  std::string_view operand;  // its value's name; "" for none
  std::vector<std::string_view> options;
  // Hides the mode from the usage alone: ParseCommandLine accepts its word like the others, as
  // StartSession in main.cpp needs for --overview.
  bool internal = false;  // started by the fleet's own processes, not in the usage
};

// The job file's run must stay the first row: ParseCommandLine falls back to front() when no mode
// word was given. The table is built once and lives on, so pointers to its rows stay valid and can
// be compared.
const std::vector<ModeRow>& Modes() {
  static const std::vector<ModeRow> modes = {
      {Mode::kRun, "", "JOBFILE", {"--max", "--detach", "--socket"}},
      {Mode::kAttach, "--attach", "SESSION", {"--socket"}},
      {Mode::kSummary,
       "--summary",
       "LOG|STATE",
       {"--machine", "--since", "--run", "--latest", "--trust"}},
      {Mode::kFailed, "--failed", "LOG|STATE", {"--machine", "--since", "--run"}},
      {Mode::kHelp, "--help", "", {}},
      {Mode::kVersion, "--version", "", {}},
      {Mode::kOverview, "--overview", "STATE", {}, true},
      {Mode::kSchedule, "--schedule", "STATE", {}, true},
  };
  return modes;
}

const ModeRow* ModeOf(std::string_view word) {
  // The run's row has an empty word, so without the empty test an argument of "" would select it
  // as if it were a mode word. As it is, "" counts as a job file's name.
  for (const ModeRow& mode : Modes())
    if (!mode.word.empty() && mode.word == word) return &mode;
  return nullptr;
}

const OptionRow* OptionOf(std::string_view word) {
  for (const OptionRow& option : kOptions)
    if (option.name == word) return &option;
  return nullptr;
}

std::string ModeName(const ModeRow& mode) {
  return mode.word.empty() ? "a job file's run" : Str(mode.word);
}

// "--socket is an option of a job file's run and --attach, not of --summary".
std::string NotAnOptionOf(std::string_view option, const ModeRow& mode) {
  // Collects the modes that do allow the option: --machine given with --attach yields "--machine
  // is an option of --summary and --failed, not of --attach".
  std::string owners;
  for (const ModeRow& other : Modes()) {
    if (std::find(other.options.begin(), other.options.end(), option) == other.options.end())
      continue;
    owners += (owners.empty() ? "" : " and ") + ModeName(other);
  }
  return Str(option) + " is an option of " + owners + ", not of " + ModeName(mode);
}

// A mode's operand and the options it was given, once every word is read.
std::string CheckMode(const ModeRow& mode, const std::vector<std::string_view>& given,
                      const std::vector<std::string_view>& others, Options& o) {
  // A run has no mode word to carry its operand, so its job file comes from the loose words,
  // exactly one of them. For the other modes ParseCommandLine has already stored the operand, and
  // a loose word is an error.
  if (mode.mode == Mode::kRun) {
    if (others.empty()) return "no job file";
    if (others.size() > 1) return "one job file only, not also " + Str(others[1]);
    o.operand = others[0];
  } else if (!others.empty()) {
    return "a job file is not run with " + Str(mode.word) + ": " + Str(others[0]);
  }
  // Checked after the loose words, so "--latest" alone is answered with "no job file", not with
  // the modes it belongs to.
  for (const std::string_view option : given) {
    if (std::find(mode.options.begin(), mode.options.end(), option) == mode.options.end())
      return NotAnOptionOf(option, mode);
  }
  o.mode = mode.mode;
  return {};
}

}  // namespace

// `words` comes without the program's name. On success `error` ends up empty, as CheckMode's
// result is assigned to it last.
std::optional<Options> ParseCommandLine(const std::vector<std::string_view>& words,
                                        std::string& error) {
  Options o;
  const ModeRow* mode = nullptr;
  std::vector<std::string_view> given;   // the options named
  std::vector<std::string_view> others;  // the words that are neither
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const ModeRow* mode_here = ModeOf(word);
    const OptionRow* option = OptionOf(word);
    if (mode_here == nullptr && option == nullptr) {
      // A lone "-" passes as a job file's name. "--socket=NAME" matches no row and is refused
      // here: a value has to be the next word.
      if (word.starts_with('-') && word != "-") {
        error = "unknown option " + Str(word);
        return std::nullopt;
      }
      others.push_back(word);
      continue;
    }
    // One of the two pointers is set from here on, so `option` may be followed when `mode_here` is
    // null.
    const bool takes_value =
        mode_here != nullptr ? !mode_here->operand.empty() : !option->value.empty();
    if (takes_value && i + 1 >= words.size()) {
      error = Str(word) + " needs a value";
      return std::nullopt;
    }
    // The next word is taken whatever it looks like, and skipped by the loop: "--max --detach"
    // hands "--detach" to TakeMax, which refuses it.
    const std::string_view value = takes_value ? words[++i] : ""sv;
    if (mode_here != nullptr) {
      // A second mode word is refused even when it is the same one; rows are compared by address.
      // Options may repeat instead: "--max 3 --max 5" leaves 5.
      if (mode != nullptr) {
        error = mode == mode_here ? Str(word) + " once only"
                                  : Str(mode->word) + " and " + Str(word) +
                                        " are modes of their own: one at a time";
        return std::nullopt;
      }
      mode = mode_here;
      o.operand = value;
      continue;
    }
    if (error = option->take(o, value); !error.empty()) return std::nullopt;
    // Kept for CheckMode, which can judge it once the mode is known: "--latest --summary FILE" is
    // as good as the other order.
    given.push_back(option->name);
  }
  if (error = CheckMode(mode != nullptr ? *mode : Modes().front(), given, others, o);
      !error.empty())
    return std::nullopt;
  return o;
}

// One line a mode, for example "kavendo-fleet --attach SESSION [--socket NAME]". The options
// appear in the order of the mode's own list, not that of kOptions.
std::string UsageLines() {
  std::string text;
  for (const ModeRow& mode : Modes()) {
    if (mode.internal) continue;
    std::string line = "kavendo-fleet";
    if (!mode.word.empty()) line += " " + Str(mode.word);
    if (!mode.word.empty() && !mode.operand.empty()) line += " " + Str(mode.operand);
    for (const std::string_view name : mode.options) {
      const OptionRow& option = *OptionOf(name);
      line += " [" + Str(name) + (option.value.empty() ? "" : " " + Str(option.value)) + "]";
    }
    // The job file goes last, after the options, while a named mode's operand follows its word
    // directly.
    if (mode.word.empty()) line += " " + Str(mode.operand);
    // The seven spaces are as wide as "usage: ", so the later lines align under the first.
    text += (text.empty() ? "usage: " : "       ") + line + "\n";
  }
  return text;
}

// Only the usage lines at the top follow the tables. The descriptions below are plain text, the
// numbers 64 and 256 included, so a new option or a changed limit has to be written in here by
// hand.
std::string HelpText() {
  return UsageLines() +
         "\n"
         "Runs the uploads of JOBFILE on tmux: each job is `kavendo ARCHIVE PORT` in a\n"
         "window of its own (80x25), window 0 shows them all. JOBFILE has one job a\n"
         "line, MACHINE ARCHIVE, with # comments and blank lines; MACHINE is a machine's\n"
         "name (KAVENDO_COM1_NAME ... KAVENDO_COM4_NAME), a port (COM1: to COM4:, mapped\n"
         "by KAVENDO_COM1 ... KAVENDO_COM4) or a line itself (a device path,\n"
         "rfc2217://HOST:PORT or tcp://HOST:PORT). Relative paths start in the job\n"
         "file's folder. Jobs on different lines run at once, jobs on the same line\n"
         "(the same device, by-id names and symlinks resolved, or host and port) one\n"
         "after another in the file's order.\n"
         "\n"
         "  --max N         at most N uploads at once (64 unless given; 0 for any\n"
         "                  number, with a warning past 256 lines at once)\n"
         "  --detach        leave the session detached and print how to attach\n"
         "  --socket NAME   use a tmux server of its own (tmux -L NAME)\n"
         "  --attach SESSION  attach to a fleet's session again (its overview made\n"
         "                  again if its window was closed); the summary at its end\n"
         "  --summary FILE  print the summary of the runs in a run log, of the jobs in a\n"
         "                  fleet's state file, or of a system log's file of kavendo's\n"
         "                  lines (rsyslog, journalctl -o short-iso), with the\n"
         "                  station's host where there are several\n"
         "  --machine NAME  only the runs to machine NAME (its name, else its line)\n"
         "  --since WHEN    only the runs since WHEN (included): YYYY-MM-DD or an RFC 3339\n"
         "                  time\n"
         "  --trust PROGRAM a system log's line sent by PROGRAM (a full path) is a run\n"
         "                  of kavendo, as one sent by the installed kavendo is\n"
         "  --run STEM      only the runs of one fleet (the stem of its run ids, as its\n"
         "                  final summary names it) or the run of that id\n"
         "  --latest        each machine's latest completed upload: what is on it now\n"
         "  --failed FILE   a job file of what did not complete, to run again: of a\n"
         "                  fleet's state file every job not completed (never-started\n"
         "                  ones included), of a run log narrowed with --run or --since\n"
         "                  its runs that did not complete\n"
         "  --help          this text\n"
         "  --version       the version\n"
         "\n"
         "Each option goes with its mode alone: one of another is refused (status 2).\n"
         "\n"
         "In the overview a job's number (or Enter on its row) goes to its window,\n"
         "C-b 0 comes back, q detaches while the jobs go on (started inside tmux, q\n"
         "goes back to the session it came from); once every job has ended q closes\n"
         "the session.\n"
         "\n"
         "Every run appends its line to KAVENDO_LOG when set, else to a new file under\n"
         "${XDG_STATE_HOME:-~/.local/state}/kavendo/; its path is printed. The fleet's\n"
         "state file is kept there until its summary has been shown.\n"
         "\n"
         "Exit status: 0 when every job completed, 1 otherwise or when the scheduling\n"
         "was cut short (and after --detach or a detach, 0); 2 for a bad command line,\n"
         "job file or KAVENDO_LOG, with nothing started.\n";
}

}  // namespace fleet
