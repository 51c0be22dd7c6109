#include "view/overview.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "pc/codepage.h"
#include "pc/settings.h"
#include "record/summary.h"
#include "run/scheduler.h"
#include "run/stop_signal.h"
#include "state/fleet_files.h"
#include "tmux/tmux.h"
#include "view/file_watch.h"
#include "view/overview_screen.h"

namespace fleet {

namespace {

volatile std::sig_atomic_t resized = 0;

void OnResize(int) {
  resized = 1;
}

// The stop signals and SIGWINCH come only while the loop waits (ppoll), so
// none is missed between a look at them and the wait. tmux commands start
// with no signal blocked (pc::ChildProcess).
class SignalsWhileWaiting {
 public:
  SignalsWhileWaiting() {
    struct sigaction action {};
    action.sa_handler = OnResize;
    sigaction(SIGWINCH, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGWINCH}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &waiting_);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGWINCH}) sigdelset(&waiting_, sig);
  }
  const sigset_t& Waiting() const { return waiting_; }

 private:
  sigset_t waiting_;
};

// The terminal in raw mode, and given back in order at the end.
class Terminal {
 public:
  Terminal() {
    if (tcgetattr(0, &saved_) == 0) {
      termios raw = saved_;
      cfmakeraw(&raw);
      tcsetattr(0, TCSANOW, &raw);
      have_saved_ = true;
    }
  }
  ~Terminal() {
    if (have_saved_) tcsetattr(0, TCSANOW, &saved_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void TakeSize(OverviewScreen& screen) const {
    winsize size{};
    if (ioctl(1, TIOCGWINSZ, &size) == 0) screen.SetSize(size.ws_col, size.ws_row);
  }
  static void Write(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(1, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  termios saved_{};
  bool have_saved_ = false;
};

class Overview {
 public:
  explicit Overview(std::string state_path)
      : path_(std::move(state_path)),
        screen_(pc::ActiveCodePage(), pc::TheSettings().cursor_shapes),
        keys_(std::chrono::milliseconds(pc::TheSettings().esc_delay_ms), pc::ActiveCodePage()) {}
  int Run();

 private:
  bool Look();
  void LookAtClients();
  void Act(const OverviewKeys::Action& action);
  void Leave();
  bool JobWindowsLive() const;
  void Draw();
  std::size_t SummaryLineCount() const;
  bool Wait(const SignalsWhileWaiting& signals, bool& state_changed, bool& keys_came);

  std::string path_;
  std::optional<FleetState> state_;
  std::optional<Tmux> tmux_;
  FileWatch files_;
  bool log_watched_ = false;
  Terminal terminal_;
  OverviewScreen screen_;
  OverviewKeys keys_;
  bool leave_ = false;
};

// The state file read again (the scheduler has replaced it); once the
// scheduling has been cut short, the log lines of the jobs that went on, and
// the log followed for more.
bool Overview::Look() {
  std::optional<FleetState> read = ReadState(path_);
  if (read) {
    state_ = std::move(read);
    if (!tmux_) tmux_.emplace(state_->plan.socket);
  }
  if (!state_) return false;
  if (state_->phase == FleetPhase::kCut) {
    if (!log_watched_) log_watched_ = files_.Add(state_->plan.log);
    ClaimLinesSince(*state_);
  }
  return true;
}

// The owner notes a client smaller than the windows in the state.
void Overview::LookAtClients() {
  if (state_) keys_.View().size_note = state_->client_note;
}

std::size_t Overview::SummaryLineCount() const {
  return state_ && ShowsSummary(*state_) ? SummaryLines(*state_).size() : 0;
}

void Overview::Act(const OverviewKeys::Action& action) {
  if (!state_) return;
  if (action.go_to && *action.go_to < state_->runs.size()) {
    // Job N runs in window N.
    tmux_->Run({"select-window", "-t",
                "=" + state_->plan.session + ":" + std::to_string(*action.go_to + 1)});
  }
  if (action.leave) Leave();
}

bool Overview::JobWindowsLive() const {
  const CommandResult panes = tmux_->Run(
      {"list-panes", "-s", "-t", "=" + state_->plan.session, "-F", "#{window_id}\t#{pane_dead}"});
  for (const std::vector<std::string>& f : TabbedLines(panes.out)) {
    if (f.size() != 2 || f[1] == "1") continue;
    for (const JobRun& run : state_->runs)
      if (run.window_id == f[0]) return true;
  }
  return false;
}

void Overview::Leave() {
  const std::string& session = state_->plan.session;
  if (ShowsSummary(*state_) && !JobWindowsLive()) {
    // The summary has been shown here: the owner removes the state file once
    // the session has closed (and an attached command has shown it again).
    LeaveSession(*tmux_, session);
    leave_ = true;
    tmux_->Run({"kill-session", "-t", "=" + session});
  } else {
    LeaveSession(*tmux_, session);
  }
}

void Overview::Draw() {
  if (!state_) return;
  const OverviewView& view = keys_.View();
  Terminal::Write(screen_.Show(OverviewRows(*state_, view), HighlightedRow(*state_, view)));
}

// Sleeps until a key, a change of the files followed, a signal, or the
// moment the keys wait for.
bool Overview::Wait(const SignalsWhileWaiting& signals, bool& state_changed, bool& keys_came) {
  timespec timeout{};
  const std::optional<OverviewKeys::Clock::time_point> wake = keys_.NextWake();
  if (wake) {
    const auto left =
        std::max(OverviewKeys::Clock::duration::zero(), *wake - OverviewKeys::Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timeout.tv_sec = static_cast<std::time_t>(ns / 1000000000);
    timeout.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  pollfd fds[2] = {{0, POLLIN, 0}, {files_.Fd(), POLLIN, 0}};
  const int n = ppoll(fds, 2, wake ? &timeout : nullptr, &signals.Waiting());
  if (n < 0) return errno == EINTR;
  if (fds[1].revents != 0) {
    for (const std::string& path : files_.Changed())
      if (path == path_ || (state_ && path == state_->plan.log)) state_changed = true;
  }
  if (fds[0].revents != 0) {
    char buffer[256];
    const ssize_t got = read(0, buffer, sizeof buffer);
    if (got <= 0) return false;
    const std::size_t jobs = state_ ? state_->runs.size() : 0;
    Act(keys_.OnKeys(std::string_view(buffer, static_cast<std::size_t>(got)),
                     OverviewKeys::Clock::now(), jobs, SummaryLineCount()));
    keys_came = true;
  }
  return true;
}

// Nothing is looked at on a clock: the state file is read again when its
// owner has replaced it (a client's size note comes in it too).
int Overview::Run() {
  const SignalsWhileWaiting signals;
  files_.Add(path_);
  terminal_.TakeSize(screen_);
  Look();
  LookAtClients();
  Draw();
  while (!leave_ && StopSignal() == 0) {
    bool state_changed = false, keys_came = false;
    if (!Wait(signals, state_changed, keys_came)) break;
    if (resized != 0) {
      resized = 0;
      terminal_.TakeSize(screen_);
    }
    if (state_changed) Look();
    Act(keys_.OnTime(OverviewKeys::Clock::now()));
    if (leave_) break;
    if (state_changed) LookAtClients();
    Draw();
  }
  Terminal::Write(screen_.HandBack());
  return 0;
}

}  // namespace

int RunOverview(const std::string& state_path) {
  CatchStopSignals();
  Overview overview(state_path);
  return overview.Run();
}

}  // namespace fleet
