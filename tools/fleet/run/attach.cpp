#include "run/attach.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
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
#include "run/report_socket.h"
#include "run/scheduler.h"
#include "run/stop_signal.h"
#include "state/fleet_files.h"

namespace fleet {

namespace {

using Clock = std::chrono::steady_clock;

// How long the owner may take for its last word once the session has gone
// (its runs, hung up, have a few seconds to say how they ended).
constexpr auto kLastWordWait = std::chrono::seconds(10);

void Say(const std::string& text) {
  std::fprintf(stderr, "kavendo-fleet: %s\n", text.c_str());
}

// An attached command's line to the fleet's owner: it waits there for the
// owner's last word and says when the summary has been shown, and the owner
// removes the state file then. No owner answering: the owner is gone.
class OwnerLink {
 public:
  explicit OwnerLink(const std::string& state_path) : fd_(ConnectTo(SocketPath(state_path))) {
    if (fd_ && !SendText(fd_.Get(), "wait\n")) fd_.Reset();
  }
  bool Answers() const { return fd_.Valid(); }
  int Fd() const { return fd_.Get(); }
  bool Said(const std::string& word) const { return said_.find(word + "\n") != std::string::npos; }

  // Reads what is there; false once the owner has gone.
  bool Read() {
    char buffer[256];
    const ssize_t n = read(fd_.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) {
      fd_.Reset();
      return false;
    }
    said_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  // Waits for `word` until `deadline`; false when it did not come.
  bool WaitFor(const std::string& word, Clock::time_point deadline) {
    while (fd_ && !Said(word)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd in{fd_.Get(), POLLIN, 0};
      if (left <= 0 || poll(&in, 1, static_cast<int>(left)) == 0) return false;
      if (StopSignal() != 0) return false;
      Read();
    }
    return Said(word);
  }

  // The summary has been shown: the owner removes the state, then says so.
  void Shown() {
    if (fd_ && SendText(fd_.Get(), "shown\n"))
      WaitFor("removed", Clock::now() + std::chrono::seconds(5));
  }

 private:
  pc::UniqueFd fd_;
  std::string said_;
};

int Print(const FleetState& state) {
  std::fputs(FleetSummaryText(state).c_str(), stdout);
  std::fflush(stdout);
  return FleetStatus(state);
}

// The summary once the fleet is over: the owner's last word where it still
// stands (it removes the state file), else the state as left, read here.
int Report(const std::string& path, FleetState last, OwnerLink& owner, bool session_there) {
  if (owner.Answers()) {
    if (!session_there && !last.Over()) owner.WaitFor("over", Clock::now() + kLastWordWait);
    if (std::optional<FleetState> read = ReadState(path)) last = std::move(*read);
  }
  if (owner.Answers() && last.Over()) {
    const int status = Print(last);
    owner.Shown();
    return status;
  }
  const int status = Print(WithoutOwner(std::move(last)));
  std::remove(path.c_str());
  return status;
}

// The terminal as it was before a client that had to be killed.
void GiveTerminalBack(const termios* saved) {
  if (saved != nullptr) tcsetattr(0, TCSANOW, saved);
  const char reset[] = "\x1b[?1049l\x1b[?25h\x1b[0m\r\n";
  if (write(1, reset, sizeof reset - 1) < 0) return;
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
  OwnerLink owner(state_path);
  termios saved{};
  const bool have_terminal = tcgetattr(0, &saved) == 0;
  pc::ChildProcess client = tmux.StartOnTerminal({"attach", "-t", "=" + session}, nested);
  const pc::UniqueFd client_end = client.EndFd();
  // Nothing but the client's end, the owner's word or a signal wakes this.
  while (client.Running() && !client.Poll()) {
    std::vector<pollfd> fds = {{client_end.Get(), POLLIN, 0}};
    if (owner.Answers()) fds.push_back({owner.Fd(), POLLIN, 0});
    poll(fds.data(), fds.size(), client_end ? -1 : 100);
    if (StopSignal() != 0) {
      client.Signal(SIGTERM);
      if (!client.Wait(Clock::now() + std::chrono::seconds(2))) {
        client.Kill();
        GiveTerminalBack(have_terminal ? &saved : nullptr);
      }
      std::printf("kavendo-fleet: ended by %s; the jobs go on. Attach again with: %s\n",
                  pc::SignalName(StopSignal()).c_str(),
                  AttachCommandText(tmux.Socket(), session).c_str());
      return 128 + StopSignal();
    }
    if (fds.size() > 1 && fds[1].revents != 0) owner.Read();
    if (owner.Said("over") && !client.Wait(Clock::now() + std::chrono::seconds(1))) {
      // Over while the client stays: its server no longer answers it.
      client.Kill();
      GiveTerminalBack(have_terminal ? &saved : nullptr);
    }
  }
  if (std::optional<FleetState> read = ReadState(state_path)) last = std::move(*read);
  const bool session_there = tmux.Run({"has-session", "-t", "=" + session}).status == 0;
  if (!last->Over() && session_there && owner.Answers()) {
    std::printf("kavendo-fleet: detached; the jobs go on. Attach again with: %s\n",
                AttachCommandText(tmux.Socket(), session).c_str());
    return 0;
  }
  return Report(state_path, std::move(*last), owner, session_there);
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
  OwnerLink owner(state_path);
  return Report(state_path, std::move(*state), owner, false);
}

}  // namespace fleet
