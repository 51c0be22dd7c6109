#include "view/overview.h"

#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "pc/text_escape.h"
#include "record/summary.h"
#include "run/scheduler.h"
#include "run/stop_signal.h"
#include "state/fleet_files.h"
#include "tmux/tmux.h"

namespace fleet {

namespace {

constexpr std::size_t kWidth = 80;
constexpr std::size_t kHeight = 25;
// Rows above the list (heading, counts, log, column names) and below it (hints).
constexpr std::size_t kListTop = 4;
constexpr std::size_t kListRows = kHeight - kListTop - 2;
// The summary's rows: below the heading, counts and log, above the hints.
constexpr std::size_t kSummaryTop = 3;
constexpr std::size_t kSummaryRows = kHeight - kSummaryTop - 2;
constexpr auto kLook = std::chrono::milliseconds(250);
constexpr auto kClientLook = std::chrono::seconds(1);

std::string Fit(std::string text, std::size_t width) {
  if (text.size() > width) text = text.substr(0, width - 1) + "~";
  text.append(width - text.size(), ' ');
  return text;
}

// Paths and addresses tell most at their end (the by-id serial, the port).
std::string FitTail(const std::string& text, std::size_t width) {
  if (text.size() <= width) return Fit(text, width);
  return "~" + text.substr(text.size() - (width - 1));
}

std::string FitRight(const std::string& text, std::size_t width) {
  if (text.size() > width) return std::string(width - 1, '9') + "+";
  return std::string(width - text.size(), ' ') + text;
}

// The title's closing " 3 echo mismatches", which has a column of its own.
const std::string kEchoWords[] = {" " + std::string(pc::title_word::kEchoMismatches),
                                  " " + std::string(pc::title_word::kEchoMismatch)};

std::string WithoutEchoCount(std::string progress) {
  for (const std::string& words : kEchoWords) {
    if (!progress.ends_with(words)) continue;
    std::size_t at = progress.size() - words.size();
    while (at > 0 && progress[at - 1] >= '0' && progress[at - 1] <= '9') --at;
    if (at > 0 && progress[at - 1] == ' ') return progress.substr(0, at - 1);
  }
  return progress;
}

std::string Ended(const JobRun& run) {
  if (!run.log) return run.end;
  namespace log_field = pc::log_field;
  const std::string end = run.log->Field(log_field::kEnd);
  std::string text = end;
  const std::string transfer = run.log->Field(log_field::kTransfer);
  // "SIGHUP" reads as a failure; the machine may still have the whole archive.
  if (!transfer.empty() &&
      (transfer == pc::transfer::kCompleted) != (end == pc::run_end::kCompleted))
    text += ", transfer " + transfer;
  const std::string sent = run.log->Field(log_field::kSent);
  if (!sent.empty()) text += " " + sent;
  const std::string duration = run.log->Field(log_field::kDuration);
  if (!duration.empty()) text += " " + duration;
  return text;
}

std::string Counts(const FleetState& state) {
  int running = 0, queued = 0, ended = 0, waiting = 0;
  for (std::size_t i = 0; i < state.runs.size(); ++i) {
    const JobRun& r = state.runs[i];
    if (r.stage == Stage::kQueued) ++queued;
    if (r.stage == Stage::kEnded) ++ended;
    if (r.stage == Stage::kRunning) {
      ++running;
      if (JobState(state, i).starts_with("waits")) ++waiting;
    }
  }
  const bool cut = state.phase == FleetPhase::kCut;
  std::string text = std::to_string(state.runs.size()) + " jobs: " + std::to_string(running) +
                     (cut ? " cut off, " : " running, ") + std::to_string(queued) +
                     (cut ? " never started, " : " queued, ") + std::to_string(ended) + " ended";
  if (waiting > 0) text += "; " + std::to_string(waiting) + " wait for the operator";
  return text;
}

std::vector<std::string> SummaryLines(const FleetState& state) {
  const std::string table = FleetSummaryText(state, kWidth);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < table.size()) {
    const std::size_t end = table.find('\n', at);
    lines.push_back(table.substr(at, end - at));
    at = end == std::string::npos ? table.size() : end + 1;
  }
  return lines;
}

std::string JobRow(const FleetState& state, std::size_t i, bool selected) {
  const Job& job = state.runs[i].job;
  char number[8];
  std::snprintf(number, sizeof number, "%c%2zu ", selected ? '>' : ' ', (i + 1) % 100);
  // A line given directly is its own machine: its line column stays blank.
  const std::string line = job.line == job.machine ? "" : pc::EscapedText(job.line);
  return number + FitTail(pc::EscapedText(job.machine), 13) + " " + FitTail(line, 11) + " " +
         FitTail(pc::EscapedText(job.archive), 11) + " " + FitRight(EchoCount(state.runs[i]), 4) +
         " " + JobState(state, i);
}

}  // namespace

std::string JobState(const FleetState& state, std::size_t index) {
  const JobRun& run = state.runs[index];
  const bool cut = state.phase == FleetPhase::kCut;
  if (run.stage == Stage::kEnded) return Ended(run);
  const std::string window = "window " + std::to_string(run.window);
  if (run.stage == Stage::kRunning) {
    if (cut) return "cut off, " + window + " goes on";
    // Its pane's title is no longer the run's; its log line is read next.
    if (run.dead) return "ended";
    const std::string progress = WithoutEchoCount(TitleProgress(run.title, run.job.archive));
    if (WaitsForOperator(progress)) return "waits for the operator, " + window;
    return progress.empty() ? "starting" : progress;
  }
  if (cut) return "never started";
  for (std::size_t i = 0; i < index; ++i) {
    const JobRun& earlier = state.runs[i];
    if (earlier.stage != Stage::kEnded && earlier.job.line_key == run.job.line_key)
      return "queued after job " + std::to_string(i + 1) + " (same line)";
  }
  return "queued (at most " + std::to_string(state.plan.max) + " at once)";
}

std::string EchoCount(const JobRun& run) {
  if (run.log) return run.log->Field(pc::log_field::kEchoMismatches);
  const std::string progress = TitleProgress(run.title, run.job.archive);
  for (const std::string& words : kEchoWords) {
    if (!progress.ends_with(words)) continue;
    const std::size_t end = progress.size() - words.size();
    std::size_t at = end;
    while (at > 0 && progress[at - 1] >= '0' && progress[at - 1] <= '9') --at;
    if (at < end) return progress.substr(at, end - at);
  }
  return progress.empty() ? "" : "0";
}

bool ShowsSummary(const FleetState& state) {
  return state.AllEnded() || state.phase == FleetPhase::kCut;
}

std::vector<std::string> OverviewRows(const FleetState& state, const OverviewView& view) {
  const Plan& plan = state.plan;
  std::vector<std::string> rows;
  rows.push_back(!view.size_note.empty()
                     ? view.size_note
                     : "kavendo-fleet " + pc::EscapedText(plan.job_file) + "  (tmux session " +
                           pc::EscapedText(plan.session) + ")");
  rows.push_back(Counts(state));
  rows.push_back("log " + pc::EscapedText(plan.log));
  if (ShowsSummary(state)) {
    const std::vector<std::string> lines = SummaryLines(state);
    for (std::size_t i = view.summary_first; i < lines.size() && rows.size() < kHeight - 2; ++i)
      rows.push_back(lines[i]);
    while (rows.size() < kHeight - 1) rows.push_back("");
    rows.push_back(state.phase == FleetPhase::kCut
                       ? "scheduling cut short.  arrows, PgUp/PgDn: scroll   q: detach"
                       : "every job has ended.  arrows, PgUp/PgDn: scroll   number: its window   "
                         "q: close");
  } else {
    rows.push_back("  # " + Fit("machine", 13) + " " + Fit("line", 11) + " " + Fit("archive", 11) +
                   " echo state");
    for (std::size_t i = view.first; i < state.runs.size() && i < view.first + kListRows; ++i)
      rows.push_back(JobRow(state, i, i == view.selected));
    while (rows.size() < kHeight - 1) rows.push_back("");
    rows.push_back("number or Enter: its window   C-b 0: back here   q: detach, jobs go on");
  }
  for (std::string& row : rows) row = Fit(row, kWidth);
  return rows;
}

std::optional<std::size_t> OverviewKeys::Number() {
  const std::size_t number = std::stoul(digits_);
  digits_.clear();
  if (number < 1) return std::nullopt;
  return number - 1;
}

void OverviewKeys::Move(long rows, std::size_t jobs, std::size_t summary_lines) {
  auto moved = [&](std::size_t at, std::size_t count) {
    const long to = std::clamp<long>(static_cast<long>(at) + rows, 0,
                                     std::max<long>(0, static_cast<long>(count) - 1));
    return static_cast<std::size_t>(to);
  };
  if (summary_lines > 0) {
    const std::size_t last = summary_lines > kSummaryRows ? summary_lines - kSummaryRows + 1 : 1;
    view_.summary_first = moved(view_.summary_first, last);
    return;
  }
  if (jobs == 0) return;
  view_.selected = moved(view_.selected, jobs);
  if (view_.selected < view_.first) view_.first = view_.selected;
  if (view_.selected >= view_.first + kListRows) view_.first = view_.selected + 1 - kListRows;
}

OverviewKeys::Action OverviewKeys::OnKeys(std::string_view keys, Clock::time_point now,
                                          std::size_t jobs, std::size_t summary_lines) {
  Action action;
  const long page = static_cast<long>(summary_lines > 0 ? kSummaryRows : kListRows);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const char c = keys[i];
    if (c >= '0' && c <= '9') {
      digits_ += c;
      digits_at_ = now;
      // No longer number could follow: go at once.
      if (std::stoul(digits_) * 10 > jobs || digits_.size() >= 4) action.go_to = Number();
    } else if (c == '\r' || c == '\n') {
      if (!digits_.empty()) {
        action.go_to = Number();
      } else if (summary_lines == 0) {
        action.go_to = view_.selected;
      }
    } else if (c == 'q' || c == 'Q') {
      action.leave = true;
    } else if (c == '\x1b' && i + 2 < keys.size() && keys[i + 1] == '[') {
      const char code = keys[i + 2];
      if (code == 'A') Move(-1, jobs, summary_lines);
      if (code == 'B') Move(1, jobs, summary_lines);
      i += 2;
      if ((code == '5' || code == '6') && i + 1 < keys.size() && keys[i + 1] == '~') {
        Move(code == '5' ? -page : page, jobs, summary_lines);
        ++i;
      }
    } else if (c == 'k') {
      Move(-1, jobs, summary_lines);
    } else if (c == 'j') {
      Move(1, jobs, summary_lines);
    }
  }
  return action;
}

OverviewKeys::Action OverviewKeys::OnTime(Clock::time_point now) {
  Action action;
  if (!digits_.empty() && now - digits_at_ >= kDigitWait) action.go_to = Number();
  return action;
}

namespace {

class Screen {
 public:
  Screen() {
    if (tcgetattr(0, &saved_) == 0) {
      termios raw = saved_;
      cfmakeraw(&raw);
      tcsetattr(0, TCSANOW, &raw);
      have_saved_ = true;
    }
    Write("\x1b[?25l\x1b[2J");
  }
  ~Screen() {
    Write("\x1b[0m\x1b[?25h");
    if (have_saved_) tcsetattr(0, TCSANOW, &saved_);
  }
  // The cursor ends at the top: a client smaller than the window sees the
  // part around it, where the note of its size is.
  void Show(const std::vector<std::string>& rows, std::size_t selected_row) {
    std::string text = "\x1b[H";
    for (std::size_t r = 0; r < rows.size(); ++r) {
      if (r > 0) text += "\r\n";
      text += r == selected_row ? "\x1b[7m" + rows[r] + "\x1b[0m" : rows[r];
    }
    text += "\x1b[H";
    if (text != last_) Write(text);
    last_ = text;
  }

 private:
  static void Write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(1, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  termios saved_{};
  bool have_saved_ = false;
  std::string last_;
};

class Overview {
 public:
  explicit Overview(std::string state_path) : path_(std::move(state_path)) {}
  int Run();

 private:
  bool Look();
  void LookAtClients();
  void Act(const OverviewKeys::Action& action);
  void Leave();
  bool JobWindowsLive() const;
  void Draw();
  std::size_t SummaryLineCount() const;

  std::string path_;
  std::optional<FleetState> state_;
  std::optional<Tmux> tmux_;
  struct stat seen_ {};
  Screen screen_;
  OverviewKeys keys_;
  bool leave_ = false;
};

// The state file again when it has been replaced since the last look; once
// the scheduling has been cut short, the log lines of the jobs that went on.
bool Overview::Look() {
  struct stat st {};
  if (stat(path_.c_str(), &st) != 0) return false;
  const bool same = state_ && st.st_ino == seen_.st_ino &&
                    st.st_mtim.tv_sec == seen_.st_mtim.tv_sec &&
                    st.st_mtim.tv_nsec == seen_.st_mtim.tv_nsec && st.st_size == seen_.st_size;
  if (!same) {
    std::optional<FleetState> read = ReadState(path_);
    if (!read) return false;
    seen_ = st;
    state_ = std::move(read);
    if (!tmux_) tmux_.emplace(state_->plan.socket);
  }
  if (state_->phase == FleetPhase::kCut) ClaimLinesSince(*state_);
  return !same;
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
    keys_.View().selected = *action.go_to;
    const JobRun& run = state_->runs[*action.go_to];
    if (!run.window_id.empty()) tmux_->Run({"select-window", "-t", run.window_id});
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
  const bool summary = ShowsSummary(*state_);
  const OverviewView& view = keys_.View();
  screen_.Show(OverviewRows(*state_, view),
               summary ? kHeight : kListTop + view.selected - view.first);
}

int Overview::Run() {
  auto next_look = OverviewKeys::Clock::now();
  auto next_client_look = next_look;
  while (!leave_ && StopSignal() == 0) {
    const auto now = OverviewKeys::Clock::now();
    if (now >= next_look) {
      Look();
      if (now >= next_client_look) {
        LookAtClients();
        next_client_look = now + kClientLook;
      }
      Act(keys_.OnTime(now));
      Draw();
      next_look = now + kLook;
    }
    pollfd in{0, POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_look - now);
    if (poll(&in, 1, static_cast<int>(std::max<long>(1, wait.count()))) > 0) {
      char buffer[64];
      const ssize_t n = read(0, buffer, sizeof buffer);
      if (n <= 0) break;
      const std::size_t jobs = state_ ? state_->runs.size() : 0;
      Act(keys_.OnKeys(std::string_view(buffer, static_cast<std::size_t>(n)),
                       OverviewKeys::Clock::now(), jobs, SummaryLineCount()));
      Draw();
    }
  }
  return 0;
}

}  // namespace

int RunOverview(const std::string& state_path) {
  CatchStopSignals();
  Overview overview(state_path);
  return overview.Run();
}

}  // namespace fleet
