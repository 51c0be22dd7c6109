/*
 * Builds the overview's 25 rows of text from the fleet's state and the view, changing neither.
 * OverviewRows chooses between list and summary through ShowsSummary, and HighlightedRow asks the
 * same function, so the two agree on what is shown. A job's texts come from its stage, from its
 * log line once there is one, and until then from the progress in its window's title. A cut fleet
 * keeps its last known stages but words them differently.
 */
#include "view/overview_rows.h"

#include <cstdio>

#include "pc/record/run_format.h"
#include "pc/text_escape.h"
#include "record/shown_text.h"
#include "record/summary.h"

namespace fleet {

namespace {

// Rows hold escaped UTF-8: widths count what shows, and a cut never splits
// a character or an escape.
std::string Fit(const std::string& text, std::size_t width) {
  // The padding is an unsigned difference, so ShownHead must not return more than `width` columns.
  std::string fitted = ShownHead(text, width);
  fitted.append(width - ShownWidth(fitted), ' ');
  return fitted;
}

// Paths and addresses tell most at their end (the by-id serial, the port).
std::string FitTail(const std::string& text, std::size_t width) {
  std::string fitted = ShownTail(text, width);
  fitted.append(width - ShownWidth(fitted), ' ');
  return fitted;
}

// Counts bytes, which is enough for plain digits. In 4 columns "12" becomes "  12" and "12345"
// becomes "999+", so a count too long never passes for a smaller exact one.
std::string FitRight(const std::string& text, std::size_t width) {
  if (text.size() > width) return std::string(width - 1, '9') + "+";
  return std::string(width - text.size(), ' ') + text;
}

// The title's closing " 3 echo mismatches", which has a column of its own.
const std::string kEchoWords[] = {" " + std::string(pc::title_word::kEchoMismatches),
                                  " " + std::string(pc::title_word::kEchoMismatch)};

// Steps back over the words, then the digits, then one space: "sending 3 echo mismatches" leaves
// "sending". Without a number, or with nothing before it, the text stays whole.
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
  // With no log line to read, the end noted in the state is all there is to say.
  if (!run.log) return run.end;
  namespace log_field = pc::log_field;
  const std::string end = run.log->Field(log_field::kEnd);
  std::string text = end;
  // The transfer is named when just one of the two completed; if both did or neither did, the
  // run's end says enough.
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

// The echo count is taken off first, so that the test sees the bare progress.
bool Waits(const JobRun& run) {
  return WaitsForOperator(WithoutEchoCount(TitleProgress(run.title, run.job.archive)));
}

std::string Counts(const FleetState& state) {
  int running = 0, queued = 0, ended = 0, waiting = 0;
  for (std::size_t i = 0; i < state.runs.size(); ++i) {
    const JobRun& r = state.runs[i];
    if (r.stage == Stage::kQueued) ++queued;
    if (r.stage == Stage::kEnded) ++ended;
    if (r.stage == Stage::kRunning) {
      ++running;
      // Relies on the wording JobState gives a waiting job; change both together. Such a job is
      // counted as running as well, so the waiting number is a part of the running one, not an
      // addition to it.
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

std::string JobRow(const FleetState& state, std::size_t i, bool selected) {
  const Job& job = state.runs[i].job;
  char number[8];
  // Two digits keep the columns in line, so job 105 shows as 5; the window named in its state text
  // is still the full number.
  std::snprintf(number, sizeof number, "%c%2zu ", selected ? '>' : ' ', (i + 1) % 100);
  // A line given directly is its own machine: its line column stays blank.
  const std::string line = job.line == job.machine ? "" : pc::EscapedText(job.line);
  // The columns before the state take 47 of the 80, which leaves it 33; OverviewRows cuts what is
  // longer. The widths must match the column names there.
  return number + FitTail(pc::EscapedText(job.machine), 13) + " " + FitTail(line, 11) + " " +
         FitTail(pc::EscapedText(job.archive), 11) + " " + FitRight(EchoCount(state.runs[i]), 4) +
         " " + JobState(state, i);
}

}  // namespace

// The first case that fits wins, so the order matters: an ended job is described by its end, and a
// dead pane is ruled out before its title is read for progress.
std::string JobState(const FleetState& state, std::size_t index) {
  const JobRun& run = state.runs[index];
  const bool cut = state.phase == FleetPhase::kCut;
  if (run.stage == Stage::kEnded) return Ended(run);
  const std::string window = "window " + std::to_string(index + 1);
  if (run.stage == Stage::kRunning) {
    // Its pane's title is no longer the run's; its log line is read next.
    if (run.dead) return cut ? "cut off, " + window + " goes on" : "ended";
    // The last title known stands after a cut: the window waits on.
    if (Waits(run)) return "waits for the operator, " + window;
    if (cut) return "cut off, " + window + " goes on";
    const std::string progress = WithoutEchoCount(TitleProgress(run.title, run.job.archive));
    return progress.empty() ? "starting" : progress;
  }
  if (cut) return "never started";
  // Looks for the first earlier job on the same line that has not ended, queued or running. If
  // jobs 1 and 3 share a line and job 1 runs, job 3 says it is queued after job 1; with no such
  // job, the limit on jobs at once is given as the reason.
  for (std::size_t i = 0; i < index; ++i) {
    const JobRun& earlier = state.runs[i];
    if (earlier.stage != Stage::kEnded && earlier.job.line_key == run.job.line_key)
      return "queued after job " + std::to_string(i + 1) + " (same line)";
  }
  return "queued (at most " + std::to_string(state.plan.max) + " at once)";
}

// The log line wins over the title once it is there. A title with progress but no count means "0",
// while no progress at all gives "", so unknown and none stay apart.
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

std::vector<std::string> SummaryLines(const FleetState& state) {
  const std::string table = FleetSummaryText(state, kOverviewWidth);
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < table.size()) {
    const std::size_t end = table.find('\n', at);
    // Without a closing newline `end` is npos, and substr then takes the rest. A closing newline
    // adds no empty line: "a\nb\n" gives two lines.
    lines.push_back(table.substr(at, end - at));
    at = end == std::string::npos ? table.size() : end + 1;
  }
  // The summary calls a job the cut left running "cut off"; where its window
  // stands is said here, as its row said before the cut.
  if (state.phase == FleetPhase::kCut) {
    for (std::size_t i = 0; i < state.runs.size(); ++i)
      if (state.runs[i].stage == Stage::kRunning)
        lines.push_back("job " + std::to_string(i + 1) + ": " + JobState(state, i));
  }
  return lines;
}

std::string SizeNote(int columns, int rows) {
  return "terminal " + std::to_string(columns) + "\u00d7" + std::to_string(rows) + "; " +
         std::to_string(kOverviewWidth) + "\u00d7" + std::to_string(kOverviewHeight) + " needed";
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
    // Shows up to 20 lines from the scroll position; the padding below keeps the hints on the last
    // row however few there are.
    for (std::size_t i = view.summary_first;
         i < lines.size() && rows.size() < kSummaryTop + kSummaryRows; ++i)
      rows.push_back(lines[i]);
    while (rows.size() < kOverviewHeight - 1) rows.push_back("");
    rows.push_back(state.phase == FleetPhase::kCut
                       ? "scheduling cut short.  arrows, PgUp/PgDn: scroll   q: detach"
                       : "every job has ended.  arrows, PgUp/PgDn: scroll   number: its window   "
                         "q: close");
  } else {
    // The names use the widths of JobRow's columns, after four characters for the mark and number.
    rows.push_back("  # " + Fit("machine", 13) + " " + Fit("line", 11) + " " + Fit("archive", 11) +
                   " echo state");
    for (std::size_t i = view.first; i < state.runs.size() && i < view.first + kListRows; ++i)
      rows.push_back(JobRow(state, i, i == view.selected));
    while (rows.size() < kOverviewHeight - 1) rows.push_back("");
    rows.push_back("number or Enter: its window   C-b 0: back here   q: detach, jobs go on");
  }
  // Headings, paths and states have no bound of their own, so the width is settled here for all
  // rows at once.
  for (std::string& row : rows) row = Fit(row, kOverviewWidth);
  return rows;
}

std::optional<std::size_t> HighlightedRow(const FleetState& state, const OverviewView& view) {
  // These tests also keep the unsigned subtraction below from wrapping when the selection lies
  // above the first row shown.
  if (ShowsSummary(state) || view.selected < view.first || view.selected >= state.runs.size() ||
      view.selected >= view.first + kListRows)
    return std::nullopt;
  // With first 5 and selected 7 this is row 6, counted from 0.
  return kListTop + view.selected - view.first;
}

}  // namespace fleet
