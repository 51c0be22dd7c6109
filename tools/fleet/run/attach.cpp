#include "run/attach.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "pc/record/run_format.h"
#include "pc/text_escape.h"
#include "record/shop_log.h"
#include "record/summary.h"
#include "run/scheduler.h"
#include "run/stop_signal.h"
#include "state/fleet_files.h"

namespace fleet {

namespace {

constexpr auto kLook = std::chrono::milliseconds(250);
// A scheduler that has seen its session end claims its runs' last log lines
// (up to two seconds) before it writes its last word.
constexpr auto kLastWordWait = std::chrono::seconds(5);

bool Alive(int pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

bool Over(const FleetState& state) {
  return state.phase == FleetPhase::kEnded || state.phase == FleetPhase::kCut;
}

void Say(const std::string& text) {
  std::fprintf(stderr, "kavendo-fleet: %s\n", text.c_str());
}

// The state once the scheduler has had its last word, or has none left.
FleetState LastWord(const std::string& path, FleetState last) {
  const auto deadline = std::chrono::steady_clock::now() + kLastWordWait;
  while (!Over(last) && Alive(last.scheduler_pid) && std::chrono::steady_clock::now() < deadline) {
    poll(nullptr, 0, 100);
    if (std::optional<FleetState> read = ReadState(path)) last = std::move(*read);
  }
  if (!Over(last)) {
    last.phase = FleetPhase::kCut;
    last.cause = Alive(last.scheduler_pid) ? "the scheduler did not answer"
                                           : "the scheduler ended without a word";
  }
  return last;
}

int Report(const std::string& path, FleetState state) {
  ClaimLinesSince(state);
  std::fputs(FleetSummaryText(state).c_str(), stdout);
  std::fflush(stdout);
  std::remove(path.c_str());
  return FleetStatus(state);
}

}  // namespace

std::string AttachCommandText(const std::string& socket, const std::string& session) {
  std::string text = "kavendo-fleet";
  if (!socket.empty()) text += " --socket " + ShellWord(socket);
  return text + " --attach " + ShellWord(session);
}

std::optional<std::string> FindStateFile(const std::string& folder, const std::string& socket,
                                         const std::string& session) {
  namespace fs = std::filesystem;
  std::optional<std::string> newest;
  fs::file_time_type newest_time;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".state") continue;
    const std::optional<FleetState> state = ReadState(entry.path().string());
    if (!state || state->plan.session != session || state->plan.socket != socket) continue;
    const fs::file_time_type time = entry.last_write_time(ec);
    if (!newest || time > newest_time) {
      newest = entry.path().string();
      newest_time = time;
    }
  }
  return newest;
}

int AttachAndReport(const Tmux& tmux, const std::string& state_path, bool nested) {
  std::optional<FleetState> last = ReadState(state_path);
  if (!last) {
    Say(pc::EscapedText(state_path) + ": no fleet's state");
    return 1;
  }
  const std::string session = last->plan.session;
  CatchStopSignals();
  const pid_t client = tmux.StartOnTerminal({"attach", "-t", "=" + session}, nested);
  // The state is read while the client runs: the overview may remove the file
  // the moment the session closes.
  int status = 0;
  while (client > 0 && waitpid(client, &status, WNOHANG) == 0) {
    if (StopSignal() != 0) {
      kill(client, SIGTERM);
      while (waitpid(client, &status, 0) < 0 && errno == EINTR) {
      }
      std::printf("kavendo-fleet: ended by %s; the jobs go on. Attach again with: %s\n",
                  pc::SignalName(StopSignal()).c_str(),
                  AttachCommandText(tmux.Socket(), session).c_str());
      return 128 + StopSignal();
    }
    poll(nullptr, 0, static_cast<int>(kLook.count()));
    if (std::optional<FleetState> read = ReadState(state_path)) last = std::move(*read);
  }
  if (std::optional<FleetState> read = ReadState(state_path)) last = std::move(*read);
  const bool session_there = tmux.Run({"has-session", "-t", "=" + session}).status == 0;
  if (!Over(*last) && session_there && Alive(last->scheduler_pid)) {
    std::printf("kavendo-fleet: detached; the jobs go on. Attach again with: %s\n",
                AttachCommandText(tmux.Socket(), session).c_str());
    return 0;
  }
  return Report(state_path, LastWord(state_path, std::move(*last)));
}

bool SessionToAttach(const Tmux& tmux, const std::string& state_path,
                     const std::string& self_program) {
  const std::optional<FleetState> state = ReadState(state_path);
  if (!state) return false;
  const std::string session = "=" + state->plan.session;
  const CommandResult windows = tmux.Run({"list-windows", "-t", session, "-F", "#{window_index}"});
  if (windows.status != 0) return false;
  // Job windows are numbered from 1: window 0 is the overview's, or gone.
  bool overview = false;
  for (const std::vector<std::string>& f : TabbedLines(windows.out))
    if (f[0] == "0") overview = true;
  if (!overview) {
    const std::string window = session + ":0";
    tmux.RunAll({{"new-window", "-d", "-t", window, "-n", "overview", self_program, "--overview",
                  state_path},
                 {"set-option", "-w", "-t", window, "window-size", "manual"},
                 {"resize-window", "-t", window, "-x", "80", "-y", "25"}});
  }
  tmux.Run({"select-window", "-t", session + ":0"});
  return true;
}

int ReportFleetOver(const std::string& state_path) {
  std::optional<FleetState> state = ReadState(state_path);
  if (!state) {
    Say(pc::EscapedText(state_path) + ": no fleet's state");
    return 1;
  }
  return Report(state_path, LastWord(state_path, std::move(*state)));
}

int PrintSummary(const std::string& path, const SummaryFilter& filter) {
  std::string text;
  if (const std::string error = ReadRegularFile(path, 0, text); !error.empty()) {
    Say(error);
    return 2;
  }
  if (std::optional<FleetState> state = StateFromText(text)) {
    ClaimLinesSince(*state);
    if (!Over(*state) && !Alive(state->scheduler_pid)) {
      state->phase = FleetPhase::kCut;
      state->cause = "the scheduler ended without a word";
    }
    std::fputs(FleetSummaryText(*state).c_str(), stdout);
    return Over(*state) ? FleetStatus(*state) : 1;
  }
  const std::vector<SummaryRow> rows = RowsOfLog(text, filter);
  std::fputs(SummaryTable(rows).c_str(), stdout);
  return SummaryStatus(rows);
}

}  // namespace fleet
