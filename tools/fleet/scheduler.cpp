/*
 * Runs a plan's jobs in tmux windows by polling: each Tick lists the panes, reads the log, then
 * starts what may start. A run goes from queued to running in Start, is marked dead when its pane
 * is, and ends once its log line is claimed or the grace has passed. All steps work on the one
 * vector of runs, whose order is the job order and whose indexes name the jobs. JobState and
 * Summary only turn that vector into text.
 */
#include "scheduler.h"

#include <map>

#include "job_window.h"
#include "pc/text_escape.h"

namespace fleet {

namespace {

// A run's log line is written before its process ends; a dead run without one
// after this long wrote none (the log could not be written).
constexpr std::chrono::seconds kLogLineGrace{2};

// The log's word wins over the end noted from the window. Its fields are joined by blanks and an
// empty one is left out, so "a", "" and "c" give "a c".
std::string Ended(const JobRun& run) {
  if (!run.log) return run.end;
  std::string text = run.log->Field("end");
  const std::string sent = run.log->Field("sent");
  if (!sent.empty()) text += " " + sent;
  const std::string duration = run.log->Field("duration");
  if (!duration.empty()) text += " " + duration;
  return text;
}

}  // namespace

std::vector<std::size_t> JobsToStart(const std::vector<JobRun>& runs, int max) {
  std::vector<std::size_t> start;
  int running = 0;
  for (const JobRun& r : runs)
    if (r.stage == Stage::kRunning) ++running;
  std::map<std::string, bool> line_taken;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const JobRun& r = runs[i];
    bool& taken = line_taken[r.job.line_key];
    if (r.stage == Stage::kEnded) continue;
    if (r.stage == Stage::kQueued && !taken && (max == 0 || running < max)) {
      start.push_back(i);
      ++running;
    }
    // An unended job holds its line whether it runs, was just picked or waits for a place, which
    // keeps the jobs of a line in order.
    taken = true;
  }
  return start;
}

std::string JobState(const std::vector<JobRun>& runs, std::size_t index, int max) {
  const JobRun& run = runs[index];
  if (run.stage == Stage::kEnded) return Ended(run);
  if (run.stage == Stage::kRunning) {
    std::string progress = TitleProgress(run.title, run.job.archive);
    if (WaitsForOperator(progress))
      return "waits for the operator, window " + std::to_string(run.window);
    return progress.empty() ? "starting" : progress;
  }
  // Names the first unended job ahead on the line, counted from 1: if index 0 has ended and index
  // 2 has not, index 3 says "queued after job 3". With none ahead, only the limit can be holding
  // the job back.
  for (std::size_t i = 0; i < index; ++i) {
    if (runs[i].stage != Stage::kEnded && runs[i].job.line_key == run.job.line_key)
      return "queued after job " + std::to_string(i + 1) + " (same line)";
  }
  return "queued (at most " + std::to_string(max) + " at once)";
}

Scheduler::Scheduler(Plan plan)
    : plan_(std::move(plan)), tmux_(plan_.socket), log_offset_(plan_.log_offset) {
  // The empty braces give stage its zero value, so kQueued has to stay the first enumerator.
  for (const Job& job : plan_.jobs)
    runs_.push_back(JobRun{job, {}, {}, {}, {}, {}, {}, {}, {}, {}});
}

bool Scheduler::AllEnded() const {
  for (const JobRun& r : runs_)
    if (r.stage != Stage::kEnded) return false;
  return true;
}

void Scheduler::Tick() {
  // Windows come before the log: a run seen dead here has already written its line, if it wrote
  // one, and the read that follows finds it. A job ended by that read frees its line and its place
  // for the starts below.
  LookAtWindows();
  ClaimLogLines();
  for (std::size_t i : JobsToStart(runs_, plan_.max)) {
    if (!Start(runs_[i])) {
      // Ended at once, so that it neither blocks its line nor is tried again; the next job on the
      // line is considered at the next Tick.
      runs_[i].stage = Stage::kEnded;
      runs_[i].end = "window not made";
    }
  }
}

void Scheduler::LookAtWindows() {
  const CommandResult listed =
      tmux_.Run({"list-panes", "-s", "-t", "=" + plan_.session, "-F",
                 "#{window_id}\t#{pane_dead}\t#{pane_dead_status}\t#{pane_title}"});
  // A failed listing says nothing about the windows. Going on with an empty map would mark every
  // running job as closed.
  if (listed.status != 0) return;
  std::map<std::string, std::vector<std::string>> panes;
  for (std::vector<std::string>& f : TabbedLines(listed.out))
    if (f.size() >= 4) panes[f[0]] = std::move(f);
  const auto now = std::chrono::steady_clock::now();
  for (JobRun& run : runs_) {
    if (run.stage != Stage::kRunning) continue;
    auto it = panes.find(run.window_id);
    if (it == panes.end()) {
      // Closed by hand: whatever its log line says, once read, or this.
      if (!run.dead) run.dead_since = now;
      run.dead = true;
      run.end = "window closed";
      continue;
    }
    run.title = it->second[3];
    // Only the first sight of the dead pane sets the time, or each Tick would start the grace
    // anew. The text noted here shows only if no log line is claimed, since Ended prefers the log.
    if (it->second[1] == "1" && !run.dead) {
      run.dead = true;
      run.dead_since = now;
      run.dead_status = std::atoi(it->second[2].c_str());
      run.end = run.dead_status == kFolderNotEntered
                    ? "job folder not entered"
                    : "exit status " + it->second[2] + ", no log line";
    }
  }
}

void Scheduler::ClaimLogLines() {
  // Lines wait in unclaimed_ between ticks, because one may be read before its run has been seen
  // dead.
  for (LogEntry& entry : ReadNewEntries(plan_.log, log_offset_))
    unclaimed_.push_back(std::move(entry));
  const auto now = std::chrono::steady_clock::now();
  for (JobRun& run : runs_) {
    if (run.stage != Stage::kRunning || !run.dead) continue;
    // One run at a time on a line: the first line of its device and port after
    // the fleet started is this run's.
    const std::string device = pc::EscapedText(run.job.line);
    for (auto it = unclaimed_.begin(); it != unclaimed_.end(); ++it) {
      if (it->Field("device") == device && it->Field("port") == run.job.port) {
        run.log = std::move(*it);
        // The erase makes the iterator invalid, so the loop must be left at once. It also keeps
        // the next run on the same device and port from taking this line.
        unclaimed_.erase(it);
        break;
      }
    }
    // Until then the run stays kRunning and holds its line. Dead at second 10 without a log line,
    // it is still kept at 11 and ends at the first Tick from 12 on.
    if (run.log || now - run.dead_since >= kLogLineGrace) run.stage = Stage::kEnded;
  }
}

bool Scheduler::Start(JobRun& run) {
  // The window is made with a placeholder, set to exactly 80x25 whatever the
  // attached clients' sizes, and only then given the run, which so starts on
  // a screen of the size it was made for.
  const std::string target = "=" + plan_.session + ":";
  const CommandResult made =
      tmux_.Run({"new-window", "-d", "-P", "-F", "#{window_id}\t#{window_index}", "-t", target,
                 "-n", FormatLiteral(pc::EscapedText(run.job.machine)), "cat"});
  const std::vector<std::vector<std::string>> lines = TabbedLines(made.out);
  if (made.status != 0 || lines.empty() || lines[0].size() != 2) return false;
  run.window_id = lines[0][0];
  run.window = std::atoi(lines[0][1].c_str());
  const std::string& id = run.window_id;
  std::vector<std::string> respawn = {"respawn-pane", "-k", "-t", id};
  // The job's index is worked out from its address, so run must be an element of runs_ itself, not
  // a copy.
  const std::vector<std::string> job =
      JobWindowArgs(plan_, static_cast<std::size_t>(&run - runs_.data()));
  respawn.insert(respawn.end(), job.begin(), job.end());
  // remain-on-exit is set before the run starts: a run that ends at once then leaves a dead pane
  // with its status, where otherwise the window would vanish and count as closed.
  const CommandResult started =
      tmux_.RunAll({{"set-option", "-w", "-t", id, "window-size", "manual"},
                    {"resize-window", "-t", id, "-x", "80", "-y", "25"},
                    {"set-option", "-w", "-t", id, "remain-on-exit", "on"},
                    respawn});
  if (started.status != 0) {
    tmux_.Run({"kill-window", "-t", id});  // no placeholder left behind
    return false;
  }
  run.stage = Stage::kRunning;
  return true;
}

std::vector<SummaryRow> Scheduler::Summary() const {
  std::vector<SummaryRow> rows;
  for (const JobRun& run : runs_) {
    if (run.log) {
      rows.push_back(RowFromEntry(*run.log, run.job.machine));
    } else {
      // Without a log line the row is made from the job itself, with "?" where only the log could
      // tell; a job with no end noted counts as not run.
      rows.push_back({pc::EscapedText(run.job.machine),
                      pc::EscapedText(run.job.archive),
                      "?",
                      "?",
                      run.end.empty() ? "not run" : run.end,
                      {}});
    }
  }
  return rows;
}

}  // namespace fleet
