/*
 * Drives a fleet from a single loop in window 0: about every half second it ticks the scheduler
 * and redraws, and between ticks it answers keys from standard input. RunOverview loads the plan
 * and hands it to Overview, whose Scheduler holds the state that OverviewRows turns into 25 rows
 * of 80 characters. Screen keeps the terminal in raw mode while Overview lives. Once the jobs have
 * all ended, the summary goes to the plan's result file, and only then can q close the session.
 */
#include "overview.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>

#include "pc/text_escape.h"

namespace fleet {

namespace {

constexpr std::size_t kWidth = 80;
constexpr std::size_t kHeight = 25;
// Rows above the list (heading, log, blank, column names) and below it (hints).
constexpr std::size_t kListTop = 4;
constexpr std::size_t kListRows = kHeight - kListTop - 2;
constexpr auto kRefresh = std::chrono::milliseconds(500);
// Digits typed within this long make one number (job 12 of 12 or more).
constexpr auto kDigitWait = std::chrono::milliseconds(700);

volatile std::sig_atomic_t stop_signal = 0;

void OnStopSignal(int sig) {
  stop_signal = sig;
}

// Gives exactly `width` bytes, so columns line up: at width 4, "mill-3" becomes "mil~" and "ab"
// gets two blanks. A cut needs a width of at least 1.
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

std::string Counts(const Scheduler& fleet) {
  int running = 0, queued = 0, ended = 0, waiting = 0;
  for (std::size_t i = 0; i < fleet.Runs().size(); ++i) {
    const JobRun& r = fleet.Runs()[i];
    if (r.stage == Stage::kQueued) ++queued;
    if (r.stage == Stage::kEnded) ++ended;
    if (r.stage == Stage::kRunning) {
      ++running;
      // Such jobs are counted as running too. They are known only by the first word of JobState's
      // text, so rewording that text changes this count.
      if (JobState(fleet.Runs(), i, fleet.ThePlan().max).starts_with("waits")) ++waiting;
    }
  }
  std::string text =
      std::to_string(fleet.Runs().size()) + " jobs: " + std::to_string(running) + " running";
  text += ", " + std::to_string(queued) + " queued, " + std::to_string(ended) + " ended";
  if (waiting > 0) text += "; " + std::to_string(waiting) + " wait for the operator";
  return text;
}

}  // namespace

std::vector<std::string> OverviewRows(const Scheduler& fleet, std::size_t first,
                                      std::size_t selected) {
  const Plan& plan = fleet.ThePlan();
  std::vector<std::string> rows;
  rows.push_back("kavendo-fleet " + pc::EscapedText(plan.job_file) + "  (tmux session " +
                 pc::EscapedText(plan.session) + ")");
  rows.push_back(Counts(fleet));
  rows.push_back("log " + pc::EscapedText(plan.log));
  if (fleet.AllEnded()) {
    const std::vector<SummaryRow> summary = fleet.Summary();
    std::string table = SummaryTable(summary, kWidth);
    std::size_t at = 0;
    // At most 20 table lines fit under the three rows above; the rest are not shown. The table
    // must end in a newline: without one, `end` is npos and `at` wraps to 0, starting the table
    // again.
    while (at < table.size() && rows.size() < kHeight - 2) {
      const std::size_t end = table.find('\n', at);
      rows.push_back(table.substr(at, end - at));
      at = end + 1;
    }
    while (rows.size() < kHeight - 1) rows.push_back("");
    rows.push_back("every job has ended.  number: its window   q: close the session");
  } else {
    rows.push_back("  # " + Fit("machine", 16) + " " + Fit("line", 13) + " " + Fit("archive", 11) +
                   " state");
    const std::vector<JobRun>& runs = fleet.Runs();
    for (std::size_t i = first; i < runs.size() && i < first + kListRows; ++i) {
      const Job& job = runs[i].job;
      char number[8];
      // Two digits keep the column's width, so job 112 shows as 12, though it is still reached by
      // typing 112.
      std::snprintf(number, sizeof number, "%c%2zu ", i == selected ? '>' : ' ', (i + 1) % 100);
      // A line given directly is its own machine: its line column stays blank.
      const std::string line = job.line == job.machine ? "" : pc::EscapedText(job.line);
      const std::string row = number + FitTail(pc::EscapedText(job.machine), 16) + " " +
                              FitTail(line, 13) + " " + FitTail(pc::EscapedText(job.archive), 11) +
                              " " + JobState(runs, i, plan.max);
      rows.push_back(row);
    }
    while (rows.size() < kHeight - 1) rows.push_back("");
    rows.push_back("number or Enter: its window   C-b 0: back here   q: detach, jobs go on");
  }
  for (std::string& row : rows) row = Fit(row, kWidth);
  return rows;
}

namespace {

class Screen {
 public:
  Screen() {
    // Raw mode passes on each key at once and unechoed, and makes Ctrl-C a plain byte instead of a
    // signal.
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
  void Show(const std::vector<std::string>& rows, std::size_t selected_row) {
    std::string text = "\x1b[H";
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // Raw mode turns off output processing, so the carriage return must be sent. No line break
      // follows the last row, as it could scroll a 25-row window.
      if (r > 0) text += "\r\n";
      text += r == selected_row ? "\x1b[7m" + rows[r] + "\x1b[0m" : rows[r];
    }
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

bool WriteResult(const std::string& path, const std::vector<SummaryRow>& rows) {
  // Written beside the target and renamed over it, so a reader never finds a file half written.
  // The inner block closes the file before the rename.
  const std::string temporary = path + ".new";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << "status " << SummaryStatus(rows) << "\n" << SummaryTable(rows);
    if (!file) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

class Overview {
 public:
  explicit Overview(Plan plan) : fleet_(std::move(plan)) {}
  int Run();

 private:
  void OnKeys(const std::string& keys);
  void GoTo(std::size_t job);
  void Leave();
  void Draw();

  // Declared before screen_, so it is built first and destroyed last: the terminal is restored
  // before the scheduler goes.
  Scheduler fleet_;
  Screen screen_;
  std::size_t selected_ = 0;
  std::size_t first_ = 0;
  std::string digits_;
  std::chrono::steady_clock::time_point digits_at_;
  bool result_written_ = false;
  bool leave_ = false;
};

void Overview::GoTo(std::size_t job) {
  if (job >= fleet_.Runs().size()) return;
  selected_ = job;
  const JobRun& run = fleet_.Runs()[job];
  if (!run.window_id.empty()) fleet_.TheTmux().Run({"select-window", "-t", run.window_id});
}

void Overview::Leave() {
  const std::string& session = fleet_.ThePlan().session;
  LeaveSession(fleet_.TheTmux(), session);
  if (fleet_.AllEnded() && result_written_) {
    // Set before the kill, which takes down the session this process runs in. The summary on
    // screen goes with it, hence the wait for result_written_.
    leave_ = true;
    fleet_.TheTmux().Run({"kill-session", "-t", "=" + session});
  }
}

void Overview::OnKeys(const std::string& keys) {
  const std::size_t count = fleet_.Runs().size();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const char c = keys[i];
    if (c >= '0' && c <= '9') {
      digits_ += c;
      digits_at_ = std::chrono::steady_clock::now();
      // With 12 jobs, 2 goes at once because 20 is past the end, while 1 waits, as 10 to 12 could
      // follow. The limit of four digits also keeps stoul in range.
      const std::size_t number = std::stoul(digits_);
      // No longer number could follow: go at once.
      if (number * 10 > count || digits_.size() >= 4) {
        digits_.clear();
        if (number >= 1) GoTo(number - 1);
      }
    } else if (c == '\r' || c == '\n') {
      if (!digits_.empty()) {
        const std::size_t number = std::stoul(digits_);
        digits_.clear();
        if (number >= 1) GoTo(number - 1);
      } else {
        GoTo(selected_);
      }
    } else if (c == 'q' || c == 'Q') {
      Leave();
    } else if (c == '\x1b' && i + 2 < keys.size() && keys[i + 1] == '[') {
      // An arrow key is known only when its three bytes came in one read; other sequences starting
      // this way are skipped just as far.
      if (keys[i + 2] == 'A' && selected_ > 0) --selected_;
      if (keys[i + 2] == 'B' && selected_ + 1 < count) ++selected_;
      i += 2;
    } else if (c == 'k' && selected_ > 0) {
      --selected_;
    } else if (c == 'j' && selected_ + 1 < count) {
      ++selected_;
    }
  }
}

void Overview::Draw() {
  // Scrolls just far enough to keep the selection in view: with 19 rows shown from index 0,
  // selecting index 19 makes first_ 1.
  if (selected_ < first_) first_ = selected_;
  if (selected_ >= first_ + kListRows) first_ = selected_ + 1 - kListRows;
  const bool summary = fleet_.AllEnded();
  // For the summary, kHeight is one past the last row's index, so no row is highlighted.
  screen_.Show(OverviewRows(fleet_, first_, selected_),
               summary ? kHeight : kListTop + selected_ - first_);
}

int Overview::Run() {
  auto next_tick = std::chrono::steady_clock::now();
  while (!leave_ && stop_signal == 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_tick) {
      fleet_.Tick();
      if (fleet_.AllEnded() && !result_written_)
        result_written_ = WriteResult(fleet_.ThePlan().result, fleet_.Summary());
      Draw();
      next_tick = now + kRefresh;
    }
    // Ends a typed number as if Enter were pressed. It is tested once a turn, and a turn can wait
    // up to 500 ms, so this may come later than kDigitWait.
    if (!digits_.empty() && now - digits_at_ >= kDigitWait) OnKeys("\r");
    pollfd in{0, POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - now);
    // Less than a millisecond left is cut to 0, which would make poll return at once and the loop
    // spin.
    if (poll(&in, 1, static_cast<int>(std::max<long>(1, wait.count()))) > 0) {
      char buffer[64];
      const ssize_t n = read(0, buffer, sizeof buffer);
      if (n <= 0) break;
      OnKeys(std::string(buffer, static_cast<std::size_t>(n)));
      Draw();
    }
  }
  return 0;
}

}  // namespace

int RunOverview(const std::string& plan_path) {
  std::optional<Plan> plan = ReadPlan(plan_path);
  if (!plan) {
    std::fprintf(stderr, "kavendo-fleet: no plan in %s\n", pc::EscapedText(plan_path).c_str());
    return 2;
  }
  std::remove(plan_path.c_str());  // read once; the session holds the rest
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  // Installed before Overview changes the terminal, so that a stop signal ends Run and the
  // destructors restore it.
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaction(sig, &action, nullptr);
  Overview overview(std::move(*plan));
  return overview.Run();
}

}  // namespace fleet
