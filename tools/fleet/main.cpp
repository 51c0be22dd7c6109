// kavendo-fleet: runs a job file of uploads on tmux, each kavendo run in a
// window of its own, with an overview of them all in window 0 (modes.h: how).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "jobs/jobs.h"
#include "modes.h"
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
#include "state/state_folder.h"
#include "tmux/tmux.h"
#include "view/overview.h"

// POSIX leaves it to the program to declare this.
extern char** environ;

namespace {

namespace fs = std::filesystem;

void Say(const std::string& text) {
  std::fprintf(stderr, "kavendo-fleet: %s\n", text.c_str());
}

// Local time with the year first, so that names sort by age. The 15 characters and the terminator
// fit well within the array.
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
  // TMUX holds the socket path, a process number and a session number, with commas between:
  // "/tmp/tmux-1000/default,312,0" gives "/tmp/tmux-1000/default". The server is then asked for
  // its own path, whose output ends with a newline, hence the one added in the comparison. The
  // session must exist by now, as it is the target of the question.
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

// Where the fleet's files go, made new in the state folder under a name no
// other fleet has: the fleet's state file and the run log (unless KAVENDO_LOG
// names one); false (said) when they cannot be made.
bool PlaceFiles(const fleet::StateFolder& folder, const pc::Settings& settings, fleet::Plan& plan,
                std::string& state_path) {
  const bool own_log = settings.log_file.empty();
  std::vector<std::string> made = {".state"};
  if (own_log) made.push_back(".log");
  std::string error;
  const std::optional<std::string> stem = fleet::ClaimNames(
      folder, "fleet-" + fleet::SessionBaseName(plan.job_file) + "-" + Stamp(), made, error);
  if (!stem) {
    Say(error);
    return false;
  }
  plan.stem = *stem;
  plan.log = own_log ? folder.PathOf(*stem + ".log") : fs::absolute(settings.log_file).string();
  if (!settings.trace_file.empty()) plan.trace = fs::absolute(settings.trace_file).string();
  state_path = folder.PathOf(*stem + ".state");
  return true;
}

// The session, 80x25 with no status line, its overview in window 0, under the
// first free name from the job file's (a name is free when new-session takes
// it: a look before would race with another fleet), and its scheduler in a
// process of its own.
bool StartSession(const fleet::Tmux& tmux, const fleet::StateFolder& folder, fleet::Plan& plan,
                  const std::string& state_path) {
  const std::string base = fleet::SessionBaseName(plan.job_file);
  const fleet::LogPosition log_end = fleet::LogEnd(plan.log);
  fleet::CommandResult r;
  for (int n = 1; n <= 100; ++n) {
    plan.session = n == 1 ? base : base + "-" + std::to_string(n);
    if (!fleet::WriteState(folder, fleet::FileNameOf(state_path), fleet::NewFleet(plan, log_end))) {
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
int ReachSession(const fleet::Options& o, const fleet::Tmux& tmux, const std::string& session,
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

int RunAttach(const fleet::Options& o) {
  const pc::SettingsResult read = pc::ReadAllSettings(std::getenv);
  if (!read.error.empty()) {
    Say(read.error);
    return 1;
  }
  const fleet::Tmux tmux(o.socket);
  const std::optional<std::string> state_path =
      fleet::FindStateFile(read.settings.state_folder, o.socket, o.operand);
  if (!state_path) {
    Say("no fleet of session " + pc::EscapedText(o.operand) + " in " +
        pc::EscapedText(read.settings.state_folder));
    return 1;
  }
  if (!fleet::SessionToAttach(tmux, *state_path, fleet::ThisProgram()))
    return fleet::ReportFleetOver(*state_path);
  const std::optional<fleet::FleetState> state = fleet::ReadState(*state_path);
  return ReachSession(o, tmux, o.operand, *state_path, state ? state->plan.log : "",
                      state ? state->runs.size() : 0);
}

// With no limit, a warning where more may run at once than a station is
// likely to carry: a window, a kavendo and a line each.
void WarnOfManyAtOnce(const fleet::Options& o, const std::vector<fleet::Job>& jobs) {
  if (o.max != 0) return;
  std::set<std::string> lines;
  for (const fleet::Job& job : jobs) lines.insert(job.line_key);
  if (lines.size() <= fleet::kManyAtOnce) return;
  Say("warning: with --max 0 up to " + std::to_string(lines.size()) +
      " uploads run at once, one a line (more than " + std::to_string(fleet::kManyAtOnce) + ")");
}

int RunFleet(const fleet::Options& o) {
  // The settings every run reads too: one not understood would end each of them.
  const pc::SettingsResult read = pc::ReadAllSettings(std::getenv);
  if (!read.error.empty()) {
    Say(read.error);
    return 1;
  }
  fleet::JobList list;
  fleet::Plan plan;
  if (const int status = LoadJobs(o.operand, read.settings, list, plan.folder); status != 0)
    return status;
  if (!read.settings.log_file.empty()) {
    if (const std::string refused = fleet::LogRefusal(read.settings.log_file); !refused.empty()) {
      Say(refused);
      return 2;
    }
  }
  WarnOfManyAtOnce(o, list.jobs);
  // Before tmux: a state another user could edit starts nothing.
  std::string refused;
  const std::optional<fleet::StateFolder> folder =
      fleet::StateFolder::Open(read.settings.state_folder, fleet::StateFolder::kMake, refused);
  if (!folder) {
    Say(refused);
    return 2;
  }
  std::signal(SIGXFSZ, SIG_IGN);  // a state too big to write is said, not an end
  const fleet::Tmux tmux(o.socket);
  if (tmux.Run({"-V"}).status != 0) {
    Say("tmux cannot be run (it comes with the package tmux)");
    return 1;
  }
  if (fleet::KavendoProgram().empty()) {
    Say("kavendo is neither beside kavendo-fleet nor on PATH");
    return 1;
  }
  plan.socket = o.socket;
  plan.job_file = o.operand;
  plan.max = o.max;
  plan.jobs = list.jobs;
  std::string state_path;
  if (!PlaceFiles(*folder, read.settings, plan, state_path)) return 1;
  std::printf("kavendo-fleet: run log %s\n", pc::EscapedText(plan.log).c_str());
  std::fflush(stdout);
  if (!StartSession(tmux, *folder, plan, state_path)) {
    folder->Remove(fleet::FileNameOf(state_path));
    if (read.settings.log_file.empty() && fleet::LogEnd(plan.log).offset == 0)
      folder->Remove(fleet::FileNameOf(plan.log));
    return 1;
  }
  return ReachSession(o, tmux, plan.session, state_path, plan.log, plan.jobs.size());
}

int PrintHelp(const fleet::Options&) {
  std::fputs(fleet::HelpText().c_str(), stdout);
  return 0;
}

int PrintVersion(const fleet::Options&) {
  std::puts("kavendo-fleet " KAVENDO_VERSION);
  return 0;
}

int RunOverview(const fleet::Options& o) {
  return fleet::RunOverview(o.operand);
}

int RunScheduler(const fleet::Options& o) {
  return fleet::RunOwner(o.operand);
}

int PrintSummary(const fleet::Options& o) {
  return fleet::PrintSummary(o.operand, o.filter, o.latest);
}

int PrintFailed(const fleet::Options& o) {
  return fleet::PrintFailed(o.operand, o.filter);
}

struct ModeRunner {
  fleet::Mode mode;
  int (*run)(const fleet::Options&);
};

constexpr ModeRunner kRunners[] = {
    {fleet::Mode::kRun, RunFleet},         {fleet::Mode::kAttach, RunAttach},
    {fleet::Mode::kSummary, PrintSummary}, {fleet::Mode::kFailed, PrintFailed},
    {fleet::Mode::kHelp, PrintHelp},       {fleet::Mode::kVersion, PrintVersion},
    {fleet::Mode::kOverview, RunOverview}, {fleet::Mode::kSchedule, RunScheduler},
};

}  // namespace

int main(int argc, char** argv) {
  pc::RefuseRaisedRights("kavendo-fleet");
  // A job window's first step, before kavendo (see job_window.h).
  if (argc >= 2 && std::strcmp(argv[1], "--in") == 0) return fleet::RunInFolder(argc - 2, argv + 2);
  std::string error;
  const std::optional<fleet::Options> options =
      fleet::ParseCommandLine(std::vector<std::string_view>(argv + 1, argv + argc), error);
  if (!options) {
    Say(pc::EscapedText(error));
    std::fprintf(stderr, "%s(kavendo-fleet --help lists the options)\n",
                 fleet::UsageLines().c_str());
    return 2;
  }
  for (const ModeRunner& runner : kRunners)
    if (runner.mode == options->mode) return runner.run(*options);
  return 2;
}
