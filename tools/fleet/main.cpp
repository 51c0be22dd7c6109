// kavendo-fleet: runs a job file of uploads on tmux, each kavendo run in a
// window of its own, with an overview of them all in window 0. See kUsage.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jobs/jobs.h"
#include "pc/process/raised_rights.h"
#include "pc/settings.h"
#include "pc/text_escape.h"
#include "record/print_summary.h"
#include "record/run_log.h"
#include "record/shop_log.h"
#include "record/summary.h"
#include "run/attach.h"
#include "run/job_window.h"
#include "run/owner.h"
#include "run/scheduler.h"
#include "state/fleet_files.h"
#include "state/plan.h"
#include "state/state.h"
#include "tmux/tmux.h"
#include "view/overview.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "usage: kavendo-fleet [--max N] [--detach] [--socket NAME] JOBFILE\n"
    "       kavendo-fleet [--socket NAME] --attach SESSION\n"
    "       kavendo-fleet --summary LOG|STATE [--machine NAME] [--since WHEN]\n"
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
    "  --max N         at most N uploads at once\n"
    "  --detach        leave the session detached and print how to attach\n"
    "  --socket NAME   use a tmux server of its own (tmux -L NAME)\n"
    "  --attach SESSION  attach to a fleet's session again (its overview made\n"
    "                  again if its window was closed); the summary at its end\n"
    "  --summary FILE  print the summary of the runs in a run log, of the jobs in a\n"
    "                  fleet's state file, or of a system log's file of kavendo's\n"
    "                  lines (rsyslog, journalctl -o short-iso), with the\n"
    "                  station's host where there are several\n"
    "  --machine NAME  only the runs to machine NAME (its name, else its line)\n"
    "  --since WHEN    only the runs since WHEN: YYYY-MM-DD or an RFC 3339 time\n"
    "  --help          this text\n"
    "  --version       the version\n"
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

struct Options {
  int max = 0;
  bool detach = false;
  std::string socket;
  std::string job_file;
  std::string summary_log;
  fleet::SummaryFilter filter;
  std::string overview_state;
  std::string schedule_state;
  std::string attach_session;
  bool help = false;
  bool version = false;
};

bool ParseOptions(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      into = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--help") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--detach") {
      o.detach = true;
    } else if (arg == "--socket") {
      if (!value(o.socket)) return false;
      if (o.socket.empty() || o.socket.find('/') != std::string::npos) {
        error = "--socket takes a name, not a path";
        return false;
      }
    } else if (arg == "--max") {
      if (!value(text)) return false;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), o.max);
      if (ec != std::errc() || end != text.data() + text.size() || o.max < 1) {
        error = "--max takes a number of 1 or more, not " + text;
        return false;
      }
    } else if (arg == "--summary") {
      if (!value(o.summary_log)) return false;
    } else if (arg == "--machine") {
      if (!value(o.filter.machine)) return false;
    } else if (arg == "--since") {
      if (!value(text)) return false;
      o.filter.since = fleet::SinceSeconds(text);
      if (!o.filter.since) {
        error = "--since takes YYYY-MM-DD or an RFC 3339 time, not " + text;
        return false;
      }
    } else if (arg == "--attach") {
      if (!value(o.attach_session)) return false;
    } else if (arg == "--overview") {
      if (!value(o.overview_state)) return false;
    } else if (arg == "--schedule") {
      if (!value(o.schedule_state)) return false;
    } else if (arg.starts_with("-") && arg != "-") {
      error = "unknown option " + arg;
      return false;
    } else if (o.job_file.empty()) {
      o.job_file = arg;
    } else {
      error = "one job file only, not also " + arg;
      return false;
    }
  }
  if ((!o.filter.machine.empty() || o.filter.since) && o.summary_log.empty()) {
    error = "--machine and --since narrow a --summary";
    return false;
  }
  if (!o.help && !o.version && o.job_file.empty() && o.summary_log.empty() &&
      o.overview_state.empty() && o.schedule_state.empty() && o.attach_session.empty()) {
    error = "no job file";
    return false;
  }
  return true;
}

void Say(const std::string& text) {
  std::fprintf(stderr, "kavendo-fleet: %s\n", text.c_str());
}

// kavendo beside this program (the build folder, an installed bin/), else the
// one on PATH.
std::string KavendoProgram() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    const fs::path beside =
        fs::path(std::string(self, static_cast<std::size_t>(n))).parent_path() / "kavendo";
    if (access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  return "kavendo";
}

std::string Stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// The settings of this environment that jobs take (the settings table says
// which: not a run's own id), for the session's environment, so that a tmux
// server started before still runs the jobs with them.
std::vector<std::string> SettingsEnvironment() {
  std::vector<std::string> args;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view variable(*e);
    if (pc::ForwardedToJobs(variable.substr(0, variable.find('='))))
      args.insert(args.end(), {"-e", *e});
  }
  return args;
}

// Whether this process runs inside a client of `tmux`'s server.
bool InsideThisServer(const fleet::Tmux& tmux, const std::string& session) {
  const char* inside = std::getenv("TMUX");
  if (inside == nullptr || *inside == '\0') return false;
  const std::string socket = std::string(inside).substr(0, std::string(inside).find(','));
  const fleet::CommandResult path =
      tmux.Run({"display-message", "-p", "-t", "=" + session, "#{socket_path}"});
  return path.status == 0 && path.out == socket + "\n";
}

int LoadJobs(const std::string& job_file, const pc::Settings& settings, fleet::JobList& list,
             std::string& folder) {
  std::string text;
  if (const std::string error = fleet::ReadRegularFile(job_file, fleet::kJobFileLimit, text);
      !error.empty()) {
    Say(error);
    return 2;
  }
  std::error_code ec;
  folder = fs::absolute(fs::path(job_file), ec).parent_path().lexically_normal().string();
  list = fleet::ParseJobFile(text);
  fleet::ResolveJobs(list, settings, folder);
  for (const fleet::JobFileError& e : list.errors) {
    std::fprintf(stderr, "%s:%d: %s\n", pc::EscapedText(job_file).c_str(), e.line_number,
                 e.message.c_str());
  }
  return list.errors.empty() ? 0 : 2;
}

// Where the fleet's files go: the run log (unless KAVENDO_LOG names one) and
// the fleet's state file, under a name no other fleet has; false (said) when
// the state folder cannot be made.
bool PlaceFiles(const pc::Settings& settings, fleet::Plan& plan, std::string& state_path) {
  std::error_code ec;
  fs::create_directories(settings.state_folder, ec);
  if (ec || settings.state_folder.empty()) {
    Say("no state folder " + pc::EscapedText(settings.state_folder) + ": " + ec.message());
    return false;
  }
  const bool own_log = settings.log_file.empty();
  std::vector<std::string> made = {".state"};
  if (own_log) made.push_back(".log");
  std::string error;
  const std::optional<std::string> stem = fleet::ClaimNames(
      settings.state_folder + "/fleet-" + fleet::SessionBaseName(plan.job_file) + "-" + Stamp(),
      made, error);
  if (!stem) {
    Say(error);
    return false;
  }
  plan.log = own_log ? *stem + ".log" : fs::absolute(settings.log_file).string();
  if (!settings.trace_file.empty()) plan.trace = fs::absolute(settings.trace_file).string();
  state_path = *stem + ".state";
  return true;
}

// The session, 80x25 with no status line, its overview in window 0, under the
// first free name from the job file's (a name is free when new-session takes
// it: a look before would race with another fleet), and its scheduler in a
// process of its own.
bool StartSession(const fleet::Tmux& tmux, fleet::Plan& plan, const std::string& state_path) {
  const std::string base = fleet::SessionBaseName(plan.job_file);
  const fleet::LogPosition log_end = fleet::LogEnd(plan.log);
  fleet::CommandResult r;
  for (int n = 1; n <= 100; ++n) {
    plan.session = n == 1 ? base : base + "-" + std::to_string(n);
    if (!fleet::WriteState(state_path, fleet::NewFleet(plan, log_end))) {
      Say(pc::EscapedText(state_path) + ": cannot be written");
      return false;
    }
    std::vector<std::string> made = {
        "new-session", "-d", "-s", plan.session, "-x", "80",
        "-y",          "25", "-n", "overview",   "-c", fleet::FormatLiteral(plan.folder)};
    const std::vector<std::string> env = SettingsEnvironment();
    made.insert(made.end(), env.begin(), env.end());
    made.insert(made.end(), {fleet::ThisProgram(), "--overview", state_path});
    const std::string session = "=" + plan.session + ":";
    r = tmux.RunAll({made,
                     {"set-option", "-t", session, "status", "off"},
                     {"set-option", "-w", "-t", session, "window-size", "manual"}});
    if (r.status == 0) {
      std::string why;
      if (fleet::SpawnScheduler(fleet::ThisProgram(), state_path, why)) return true;
      Say("the scheduler could not be started: " + pc::EscapedText(why));
      tmux.Run({"kill-session", "-t", "=" + plan.session});
      return false;
    }
    if (!r.err.starts_with("duplicate session")) break;
  }
  while (!r.err.empty() && r.err.back() == '\n') r.err.pop_back();
  Say("tmux did not make the session: " + pc::EscapedText(r.err));
  return false;
}

// Takes the operator to the session: attached until the client returns (then
// the summary, once the fleet is over), switched to from inside tmux, or left
// detached.
int ReachSession(const Options& o, const fleet::Tmux& tmux, const std::string& session,
                 const std::string& state_path, const std::string& log, std::size_t jobs) {
  const std::string attach = fleet::AttachCommandText(o.socket, session);
  if (o.detach || !isatty(0)) {
    std::printf("kavendo-fleet: %zu jobs run in tmux session %s; attach with: %s\n", jobs,
                pc::EscapedText(session).c_str(), attach.c_str());
    return 0;
  }
  if (InsideThisServer(tmux, session)) {
    if (tmux.Run({"switch-client", "-t", "=" + session}).status != 0) {
      std::printf("kavendo-fleet: session %s made; attach with: %s\n",
                  pc::EscapedText(session).c_str(), attach.c_str());
      return 0;
    }
    // The state file goes once the summary has been shown there; the log stays.
    std::printf(
        "kavendo-fleet: switched to session %s; the summary shows there at the end, and the "
        "runs stay in the log: kavendo-fleet --summary %s\n",
        pc::EscapedText(session).c_str(), fleet::ShellWord(log).c_str());
    return 0;
  }
  return fleet::AttachAndReport(tmux, state_path, std::getenv("TMUX") != nullptr);
}

int RunAttach(const Options& o) {
  const pc::SettingsResult read = pc::ReadAllSettings(std::getenv);
  if (!read.error.empty()) {
    Say(read.error);
    return 1;
  }
  const fleet::Tmux tmux(o.socket);
  const std::optional<std::string> state_path =
      fleet::FindStateFile(read.settings.state_folder, o.socket, o.attach_session);
  if (!state_path) {
    Say("no fleet of session " + pc::EscapedText(o.attach_session) + " in " +
        pc::EscapedText(read.settings.state_folder));
    return 1;
  }
  if (!fleet::SessionToAttach(tmux, *state_path, fleet::ThisProgram()))
    return fleet::ReportFleetOver(*state_path);
  const std::optional<fleet::FleetState> state = fleet::ReadState(*state_path);
  return ReachSession(o, tmux, o.attach_session, *state_path, state ? state->plan.log : "",
                      state ? state->runs.size() : 0);
}

int RunFleet(const Options& o) {
  // The settings every run reads too: one not understood would end each of them.
  const pc::SettingsResult read = pc::ReadAllSettings(std::getenv);
  if (!read.error.empty()) {
    Say(read.error);
    return 1;
  }
  fleet::JobList list;
  fleet::Plan plan;
  if (const int status = LoadJobs(o.job_file, read.settings, list, plan.folder); status != 0)
    return status;
  if (!read.settings.log_file.empty()) {
    if (const std::string refused = fleet::LogRefusal(read.settings.log_file); !refused.empty()) {
      Say(refused);
      return 2;
    }
  }
  const fleet::Tmux tmux(o.socket);
  if (tmux.Run({"-V"}).status != 0) {
    Say("tmux cannot be run (it comes with the package tmux)");
    return 1;
  }
  plan.socket = o.socket;
  plan.job_file = o.job_file;
  plan.kavendo = KavendoProgram();
  plan.max = o.max;
  plan.jobs = list.jobs;
  std::string state_path;
  if (!PlaceFiles(read.settings, plan, state_path)) return 1;
  std::printf("kavendo-fleet: run log %s\n", pc::EscapedText(plan.log).c_str());
  std::fflush(stdout);
  if (!StartSession(tmux, plan, state_path)) {
    std::remove(state_path.c_str());
    if (read.settings.log_file.empty() && fleet::LogEnd(plan.log).offset == 0)
      std::remove(plan.log.c_str());
    return 1;
  }
  return ReachSession(o, tmux, plan.session, state_path, plan.log, plan.jobs.size());
}

}  // namespace

int main(int argc, char** argv) {
  pc::RefuseRaisedRights("kavendo-fleet");
  // A job window's first step, before kavendo (see job_window.h).
  if (argc >= 2 && std::strcmp(argv[1], "--in") == 0) return fleet::RunInFolder(argc - 2, argv + 2);
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    Say(pc::EscapedText(error) + "\n(kavendo-fleet --help lists the options)");
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::puts("kavendo-fleet " KAVENDO_VERSION);
    return 0;
  }
  if (!options.overview_state.empty()) return fleet::RunOverview(options.overview_state);
  if (!options.schedule_state.empty()) return fleet::RunOwner(options.schedule_state);
  if (!options.summary_log.empty()) return fleet::PrintSummary(options.summary_log, options.filter);
  if (!options.attach_session.empty()) return RunAttach(options);
  return RunFleet(options);
}
