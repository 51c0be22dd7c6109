#include "run/owner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <list>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "pc/process/unique_fd.h"
#include "pc/record/run_format.h"
#include "pc/text_escape.h"
#include "run/job_window.h"
#include "run/report_socket.h"
#include "run/scheduler.h"
#include "state/state.h"
#include "state/state_folder.h"
#include "tmux/control_client.h"
#include "view/overview_rows.h"

namespace fleet {

namespace {

using Clock = std::chrono::steady_clock;

// After the session has gone, how long its runs (hung up) have to say so.
constexpr auto kWindDown = std::chrono::seconds(3);
// How long an attached command has to show the summary once told it is over.
constexpr auto kWaiterGrace = std::chrono::seconds(15);

const char kTitleSubscription[] = "kavendo-title";
const char kClientsSubscription[] = "kavendo-clients";
// A session option the client hooks count up, for a subscription to see.
const char kClientsOption[] = "@kavendo_clients";

struct Connection {
  pc::UniqueFd fd;
  std::string in;
  bool waiter = false;
  bool told_over = false;
  bool shown = false;  // it has shown the summary
};

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

class Owner {
 public:
  Owner(std::string path, FleetState state)
      : path_(std::move(path)), state_(std::move(state)), socket_path_(SocketPath(path_)) {}

  // "" once it stands: the socket listening, the connection to tmux made.
  std::string Stand();
  int Run();

 private:
  void OnSignal();
  void OnAccept();
  bool OnConnection(Connection& c);
  void OnReport(const std::vector<std::string>& words);
  void OnNotification(const Notification& n);
  void OnTmuxEnded();
  void StartNext();
  void EndedIfSessionStands();
  void Start(std::size_t index);
  void Started(std::size_t index, bool ok);
  void Ended(JobRun& run, const std::string& how);
  void ClaimLines();
  void LookAtClients();
  void Cut(const std::string& cause);
  void TellWaitersOver();
  void RemoveFiles();
  void RemoveWhenShown();
  bool Done();
  int Timeout() const;
  void Save();
  bool SessionGone() const { return !gone_cause_.empty(); }

  std::string path_;
  FleetState state_;
  std::string socket_path_;
  std::string kavendo_;
  std::optional<StateFolder> folder_;
  ControlClient tmux_;
  pc::UniqueFd listener_, signals_;
  std::list<Connection> connections_;
  std::optional<std::size_t> starting_;  // the job whose window is being made
  std::vector<std::string> early_end_;   // its run's end, told before tmux answered
  std::string session_ = "=";            // the session as a target
  // Once the session has gone: whether it closed or the whole server ended.
  std::string gone_cause_;
  bool over_ = false;  // nothing more to schedule or hear: waiters told
  std::optional<Clock::time_point> wind_down_, waiters_until_;
  bool files_removed_ = false;
  bool dirty_ = false;
  bool stopped_ = false;
  std::string written_;
  int status_ = 0;
};

std::string Owner::Stand() {
  session_ = "=" + state_.plan.session;
  std::string error;
  folder_ = StateFolder::OfFile(path_, error);
  if (!folder_) return error;
  kavendo_ = KavendoProgram();
  if (kavendo_.empty()) return "kavendo is neither beside kavendo-fleet nor on PATH";
  listener_ = ListenAt(socket_path_, error);
  if (!listener_) return pc::EscapedText(socket_path_) + ": " + error;
  // The stop signals come as events among the others.
  sigset_t stops;
  sigemptyset(&stops);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  signals_.Reset(signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!tmux_.Start(state_.plan.socket, state_.plan.session, error))
    return "tmux could not be started: " + error;
  tmux_.on_notification = [this](const Notification& n) { OnNotification(n); };
  // Windows the operator makes by hand go after every job's.
  tmux_.Send(
      {"set-option", "-t", session_ + ":", "base-index", std::to_string(state_.runs.size() + 1)});
  // A run's title, and the clients' coming, going and sizes, as events.
  tmux_.Send({"refresh-client", "-B", std::string(kTitleSubscription) + ":%*:#{pane_title}"});
  const std::string count = ControlWords({"set-option", "-F", "-t", session_ + ":", kClientsOption,
                                          std::string("#{e|+:#{") + kClientsOption + "},1}"});
  for (const char* hook : {"client-attached", "client-resized", "client-detached"})
    tmux_.Send({"set-hook", "-t", session_ + ":", hook, count});
  tmux_.Send(
      {"refresh-client", "-B", std::string(kClientsSubscription) + "::#{" + kClientsOption + "}"});
  state_.scheduler_pid = static_cast<int>(getpid());
  state_.phase = FleetPhase::kRunning;
  Save();
  return {};
}

void Owner::Save() {
  const std::string text = StateText(state_);
  if (text != written_ && !files_removed_ && WriteState(*folder_, FileNameOf(path_), state_))
    written_ = text;
  dirty_ = false;
}

void Owner::Cut(const std::string& cause) {
  if (state_.phase == FleetPhase::kCut) return;
  state_.phase = FleetPhase::kCut;
  state_.cause = cause;
  status_ = 1;
  Save();
}

int Owner::Timeout() const {
  std::optional<Clock::time_point> next = tmux_.Deadline();
  for (const auto& at : {wind_down_, waiters_until_})
    if (at && (!next || *at < *next)) next = at;
  if (!next) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now());
  return static_cast<int>(std::max<long>(0, left.count()) + 1);
}

int Owner::Run() {
  StartNext();
  while (!Done()) {
    std::vector<pollfd> fds = {{signals_.Get(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}};
    if (!tmux_.Ended()) {
      fds.push_back({tmux_.ReadFd(), POLLIN, 0});
      if (tmux_.WantsToWrite()) fds.push_back({tmux_.WriteFd(), POLLOUT, 0});
    }
    const std::size_t first_connection = fds.size();
    for (const Connection& c : connections_) fds.push_back({c.fd.Get(), POLLIN, 0});
    if (poll(fds.data(), fds.size(), Timeout()) < 0 && errno != EINTR) return 1;
    if (fds[0].revents != 0) OnSignal();
    if (stopped_) break;
    if (fds[1].revents != 0) OnAccept();
    for (std::size_t i = 2; i < first_connection; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].events == POLLOUT) {
        tmux_.OnWritable();
      } else if (!tmux_.OnReadable()) {
        OnTmuxEnded();
      }
    }
    auto c = connections_.begin();
    for (std::size_t i = first_connection; i < fds.size() && c != connections_.end(); ++i) {
      const bool keep = fds[i].revents == 0 || OnConnection(*c);
      if (!keep) {
        c = connections_.erase(c);
        RemoveWhenShown();
      } else {
        c = std::next(c);
      }
    }
    const auto now = Clock::now();
    if (const auto deadline = tmux_.Deadline(); deadline && now >= *deadline) {
      // A wedged server: the command is given up, and with it the scheduling.
      Cut("tmux did not answer " + tmux_.Oldest() + " within " +
          std::to_string(kCommandDeadline.count()) + " s");
      tmux_.Close();
      TellWaitersOver();
    }
    if (wind_down_ && now >= *wind_down_) OnTmuxEnded();
    if (dirty_) Save();
  }
  if (!files_removed_) folder_->Remove(FileNameOf(socket_path_));
  return status_;
}

void Owner::OnSignal() {
  signalfd_siginfo info{};
  if (read(signals_.Get(), &info, sizeof info) != sizeof info) return;
  // The runs go on in their windows; readers take their lines from the log.
  // A job whose window was being made is given up with its commands sent:
  // tmux makes it all the same, so it counts as cut off, never as queued.
  stopped_ = true;
  if (starting_) {
    JobRun& run = state_.runs[*starting_];
    run.stage = Stage::kRunning;
    run.window = static_cast<int>(*starting_ + 1);
    starting_.reset();
  }
  Cut("the scheduler was ended by " + pc::SignalName(static_cast<int>(info.ssi_signo)));
}

void Owner::OnAccept() {
  for (;;) {
    pc::UniqueFd fd(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) return;
    // The folder is the user's own; a peer of another user is not heard all the same.
    if (!PeerIsThisUser(fd.Get())) continue;
    connections_.push_back({std::move(fd), {}, false, false});
  }
}

bool Owner::OnConnection(Connection& c) {
  char buffer[4096];
  const ssize_t n = read(c.fd.Get(), buffer, sizeof buffer);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  c.in.append(buffer, static_cast<std::size_t>(n));
  if (c.in.size() > 65536) return false;
  for (std::size_t end; (end = c.in.find('\n')) != std::string::npos;) {
    const std::vector<std::string> words = Words(std::string_view(c.in).substr(0, end));
    c.in.erase(0, end + 1);
    if (words.empty()) continue;
    if (words[0] == "end") OnReport(words);
    if (words[0] == "wait") {
      c.waiter = true;
      if (over_ && !c.told_over) c.told_over = SendText(c.fd.Get(), "over\n");
    }
    if (words[0] == "shown") {
      c.shown = true;
      RemoveWhenShown();
    }
  }
  return true;
}

// "end RUN_ID exit N" | "end RUN_ID signal N" | "end RUN_ID folder"
void Owner::OnReport(const std::vector<std::string>& words) {
  if (words.size() < 3) return;
  // A run that ends at once may say so before tmux has answered its start.
  if (starting_ && state_.runs[*starting_].run_id == words[1]) {
    early_end_ = words;
    return;
  }
  for (JobRun& run : state_.runs) {
    if (run.run_id != words[1] || run.stage != Stage::kRunning || run.dead) continue;
    const int number = words.size() > 3 ? std::atoi(words[3].c_str()) : 0;
    std::string how;
    if (words[2] == "signal") {
      how = "ended by " + pc::SignalName(number) + ", no log line";
    } else if (words[2] == "folder") {
      how = "job folder not entered";
    } else {
      how = "exit status " + std::to_string(number) + ", no log line";
    }
    Ended(run, how);
    if (wind_down_) OnTmuxEnded();
    StartNext();
    return;
  }
}

void Owner::ClaimLines() {
  for (LogLine& line : ReadNewEntries(state_.plan.log, state_.log_read))
    ClaimLogLine(state_.runs, line);
}

void Owner::Ended(JobRun& run, const std::string& how) {
  // The run's line is written before its process ends: it is there now.
  ClaimLines();
  run.dead = true;
  if (!run.log && run.end.empty()) run.end = how;
  run.stage = Stage::kEnded;
  EndedIfSessionStands();
  // Saved once the events that came together have all been taken.
  dirty_ = true;
}

// Runs hung up by their session's end may say so before tmux's connection
// does: the fleet has ended only if its session still stands after them.
void Owner::EndedIfSessionStands() {
  if (!state_.AllEnded() || state_.phase != FleetPhase::kRunning || SessionGone()) return;
  tmux_.Send({"has-session", "-t", session_}, [this](const CommandResult& r) {
    if (r.status != 0 || SessionGone() || state_.phase != FleetPhase::kRunning) return;
    state_.phase = FleetPhase::kEnded;
    dirty_ = true;
  });
}

void Owner::StartNext() {
  if (starting_ || SessionGone() || state_.phase != FleetPhase::kRunning) return;
  const std::vector<std::size_t> ready = JobsToStart(state_.runs, state_.plan.max);
  if (!ready.empty()) Start(ready[0]);
}

// The window is made with a placeholder, set to exactly 80x25 whatever the
// clients' sizes, and only then given the run, which so starts on a screen
// of the size it was made for. Job N is window N.
void Owner::Start(std::size_t index) {
  starting_ = index;
  JobRun& run = state_.runs[index];
  // Its trace is made new before its window: a name taken fails the job alone.
  if (run.end = ClaimJobTrace(state_.plan, index); !run.end.empty()) {
    Started(index, false);
    return;
  }
  const std::string window = session_ + ":" + std::to_string(index + 1);
  auto made = std::make_shared<bool>(false);
  auto failed = std::make_shared<bool>(false);
  tmux_.Send({"new-window", "-d", "-P", "-F", "#{window_id}", "-t", window, "-n",
              FormatLiteral(pc::EscapedText(run.job.machine)), "cat"},
             [this, index, made, failed](const CommandResult& r) {
               *made = r.status == 0;
               if (*made) {
                 std::string id = r.out;
                 while (!id.empty() && id.back() == '\n') id.pop_back();
                 state_.runs[index].window_id = id;
               }
               *failed = *failed || !*made;
             });
  std::vector<std::string> respawn = {"respawn-pane", "-k", "-t", window};
  const std::vector<std::string> job =
      JobWindowArgs(state_.plan, index, run.run_id, kavendo_, socket_path_);
  respawn.insert(respawn.end(), job.begin(), job.end());
  const std::vector<std::vector<std::string>> steps = {
      {"set-option", "-w", "-t", window, "window-size", "manual"},
      {"resize-window", "-t", window, "-x", "80", "-y", "25"},
      {"set-option", "-w", "-t", window, "remain-on-exit", "on"},
      respawn};
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const bool last = s + 1 == steps.size();
    tmux_.Send(steps[s], [this, index, made, failed, last, window](const CommandResult& r) {
      *failed = *failed || r.status != 0;
      if (!last) return;
      if (*failed && *made) tmux_.Send({"kill-window", "-t", window});  // nothing left behind
      Started(index, !*failed);
    });
  }
}

void Owner::Started(std::size_t index, bool ok) {
  starting_.reset();
  JobRun& run = state_.runs[index];
  run.window = static_cast<int>(index + 1);
  if (ok) {
    run.stage = Stage::kRunning;
  } else {
    run.stage = Stage::kEnded;
    if (run.end.empty()) run.end = "window not made";
    run.window_id.clear();
  }
  EndedIfSessionStands();
  // Saved before the next starts: the state names every job started so far.
  Save();
  if (ok && !early_end_.empty()) OnReport(std::exchange(early_end_, {}));
  early_end_.clear();
  StartNext();
}

void Owner::OnNotification(const Notification& n) {
  if (n.name == "%subscription-changed") {
    // NAME $S @W INDEX %P : VALUE   (a session's: NAME $S - - - : VALUE)
    const std::size_t colon = n.rest.find(" : ");
    if (colon == std::string::npos) return;
    const std::vector<std::string> words = Words(std::string_view(n.rest).substr(0, colon));
    const std::string value = n.rest.substr(colon + 3);
    if (words.size() == 5 && words[0] == kTitleSubscription) {
      const long window = std::atol(words[3].c_str());
      if (window < 1 || static_cast<std::size_t>(window) > state_.runs.size()) return;
      const auto index = static_cast<std::size_t>(window - 1);
      JobRun& run = state_.runs[index];
      // A dead pane's title is tmux's own again, no longer the run's; a run
      // may set its title before tmux has answered its start.
      const bool live = run.stage == Stage::kRunning || starting_ == index;
      if (!live || run.dead || run.window_id != words[2]) return;
      if (run.title != value) {
        run.title = value;
        dirty_ = true;
      }
    } else if (!words.empty() && words[0] == kClientsSubscription) {
      LookAtClients();
    }
  } else if (n.name == "%client-detached" || n.name == "%client-session-changed") {
    LookAtClients();
  } else if (n.name == "%window-close" || n.name == "%unlinked-window-close") {
    const std::vector<std::string> words = Words(n.rest);
    for (JobRun& run : state_.runs) {
      // Closed by hand: whatever its log line says, once read, or this.
      if (!words.empty() && run.window_id == words[0] && run.stage == Stage::kRunning &&
          run.end.empty())
        run.end = "window closed";
    }
  }
}

// A note for the overview when a client is smaller than the windows.
void Owner::LookAtClients() {
  tmux_.Send({"list-clients", "-t", session_, "-F",
              "#{client_control_mode}\t#{client_width}\t#{client_height}"},
             [this](const CommandResult& r) {
               std::string note;
               for (const std::vector<std::string>& f : TabbedLines(r.out)) {
                 if (f.size() != 3 || f[0] == "1") continue;
                 const int columns = std::atoi(f[1].c_str()), rows = std::atoi(f[2].c_str());
                 if (columns < static_cast<int>(kOverviewWidth) ||
                     rows < static_cast<int>(kOverviewHeight))
                   note = SizeNote(columns, rows);
               }
               if (note != state_.client_note) {
                 state_.client_note = note;
                 dirty_ = true;
               }
             });
}

// The connection to tmux has ended: the session (or the server) is gone, and
// every window with it. The runs that were in them, hung up, say so first.
void Owner::OnTmuxEnded() {
  if (!SessionGone()) {
    starting_.reset();
    const Tmux tmux(state_.plan.socket);
    gone_cause_ = tmux.Run({"list-sessions"}).status == 0 ? "the tmux session was closed"
                                                          : "the tmux server ended";
    wind_down_ = Clock::now() + kWindDown;
  }
  bool running = false;
  for (const JobRun& run : state_.runs) running = running || run.stage == Stage::kRunning;
  if (running && Clock::now() < *wind_down_) return;
  wind_down_.reset();
  ClaimLines();
  for (JobRun& run : state_.runs) {
    if (run.stage != Stage::kRunning) continue;
    run.dead = true;
    if (!run.log) run.end = "cut off";
    run.stage = Stage::kEnded;
  }
  // A fleet not yet over when its session went was cut short by that, even
  // where every run, hung up, then said how it ended.
  if (state_.phase == FleetPhase::kRunning) Cut(gone_cause_);
  Save();
  TellWaitersOver();
  // A fleet that ended and whose session was closed from its overview has had
  // its summary shown there.
  if (state_.phase == FleetPhase::kEnded && connections_.empty()) RemoveFiles();
}

void Owner::TellWaitersOver() {
  over_ = true;
  waiters_until_ = Clock::now() + kWaiterGrace;
  for (Connection& c : connections_)
    if (c.waiter && !c.told_over) c.told_over = SendText(c.fd.Get(), "over\n");
}

// Once every attached command has shown the summary, the state has served
// its purpose; each is told so, and none finds it gone before its turn.
void Owner::RemoveWhenShown() {
  bool any = false, all = true;
  for (const Connection& c : connections_) {
    if (!c.waiter) continue;
    any = any || c.shown;
    all = all && c.shown;
  }
  if (!any || !all) return;
  RemoveFiles();
  for (Connection& c : connections_)
    if (c.shown) SendText(c.fd.Get(), "removed\n");
}

void Owner::RemoveFiles() {
  if (files_removed_) return;
  files_removed_ = true;
  folder_->Remove(FileNameOf(path_));
  folder_->Remove(FileNameOf(socket_path_));
}

bool Owner::Done() {
  if (!over_) return false;
  bool waiting = false;
  for (const Connection& c : connections_) waiting = waiting || c.waiter;
  return !waiting || (waiters_until_ && Clock::now() >= *waiters_until_);
}

void Tell(const pc::UniqueFd& ready, const std::string& why) {
  if (ready && write(ready.Get(), why.data(), why.size()) < 0) return;
}

}  // namespace

int RunOwner(const std::string& state_path) {
  // The starting command waits on descriptor 3 for the owner to stand.
  pc::UniqueFd ready(fcntl(3, F_GETFD) >= 0 ? 3 : -1);
  if (ready) fcntl(3, F_SETFD, FD_CLOEXEC);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  std::optional<FleetState> read = ReadState(state_path);
  if (!read) {
    Tell(ready, pc::EscapedText(state_path) + ": no fleet's state");
    return 2;
  }
  Owner owner(state_path, std::move(*read));
  if (const std::string why = owner.Stand(); !why.empty()) {
    Tell(ready, why);
    return 1;
  }
  ready.Reset();
  return owner.Run();
}

}  // namespace fleet
