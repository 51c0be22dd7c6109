/*
 * Prints what a run log or a fleet's state file tells: a summary, each machine's latest completed
 * upload, or a job file of what did not complete. PrintSummary and PrintFailed both start with
 * Read, which tries the text as a state first and as a log otherwise, and stop if its status is
 * not 0. A log is filtered while it is read, a state afterwards by NarrowedFleet. Lines not
 * understood are told last, and turn the exit status to 1.
 */
#include "record/print_summary.h"

#include <cctype>
#include <cstdio>

#include "pc/text_escape.h"
#include "record/summary.h"
#include "run/scheduler.h"
#include "state/fleet_files.h"

namespace fleet {

namespace {

bool OfMachine(const JobRun& run, const std::string& machine) {
  if (machine.empty() || run.job.machine == machine || run.job.line == machine) return true;
  return run.log && RowFromEntry(*run.log).machine == machine;
}

bool Since(const JobRun& run, const std::optional<std::int64_t>& since) {
  // A run without a log line passes, but one whose time cannot be read fails once a time is asked
  // for. The bound itself is included.
  if (!since || !run.log) return true;
  const std::optional<std::int64_t> when = SinceSeconds(run.log->time);
  return when && *when >= *since;
}

// The lines another program sent with kavendo's tag, which are no runs.
std::string ApartText(const std::vector<ApartLine>& apart) {
  if (apart.empty()) return {};
  std::string text = std::to_string(apart.size()) + (apart.size() == 1 ? " line" : " lines") +
                     " sent by another program, not counted as runs:\n";
  for (const ApartLine& line : apart) {
    text += "  " + (line.host.empty() ? "" : line.host + " ") + line.sender + " exe=\"" + line.exe +
            "\": " + line.message + "\n";
  }
  return text;
}

}  // namespace

bool Narrows(const SummaryFilter& filter) {
  return !filter.machine.empty() || filter.since.has_value() || !filter.run.empty();
}

FleetState NarrowedFleet(const FleetState& state, const SummaryFilter& filter) {
  // Copied whole and then emptied of runs, so that the plan stays: PrintFailed takes the folder
  // and the job file's name from it.
  FleetState narrowed = state;
  narrowed.runs.clear();
  for (const JobRun& run : state.runs)
    if (OfMachine(run, filter.machine) && Since(run, filter.since) &&
        OfRunStem(run.run_id, filter.run))
      narrowed.runs.push_back(run);
  return narrowed;
}

FleetSummary SummaryOfState(const FleetState& state, const SummaryFilter& filter) {
  if (!Narrows(filter)) return {FleetSummaryText(state), state.Over() ? FleetStatus(state) : 1};
  const FleetState narrowed = NarrowedFleet(state, filter);
  // Whether the fleet is over is asked of the whole state, since a narrowed one may show only
  // ended jobs while others still run. The status then comes from the shown rows alone.
  return {FleetSummaryText(narrowed), state.Over() ? SummaryStatus(FleetRows(narrowed)) : 1};
}

namespace {

// A log's escaped value as its text was: \\ is one backslash; nullopt where
// it holds a byte shown as \xNN (a job file line cannot carry it).
std::optional<std::string> Unescaped(const std::string& shown) {
  std::string text;
  for (std::size_t at = 0; at < shown.size(); ++at) {
    if (shown[at] == '\\') {
      if (at + 1 >= shown.size() || shown[at + 1] != '\\') return std::nullopt;
      ++at;
    }
    text += shown[at];
  }
  return text;
}

// A field a job file reads back as it is: no blank, no '#' at its start and
// nothing a terminal would be shown escaped.
bool Holdable(const std::string& text) {
  if (text.empty() || text[0] == '#') return false;
  for (const char c : text)
    if (std::isspace(static_cast<unsigned char>(c)) != 0) return false;
  // Escaping and unescaping gives the text back only if nothing but backslashes was escaped: a
  // byte shown as \xNN makes Unescaped return nullopt, which equals no string.
  return Unescaped(pc::EscapedText(text)) == text;
}

bool Relative(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
  return !(path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 &&
           path[1] == ':');
}

// The not-understood lines of a state file: a run's log line that reads as none.
std::vector<std::size_t> StateLinesNotUnderstood(const std::string& text) {
  std::vector<std::size_t> lines;
  const std::vector<std::vector<std::string>> records = DecodedRecords(text);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::vector<std::string>& f = records[i];
    // An empty tenth field is a run without a log line, not one that failed to read. Records are
    // indexed from 0, lines counted from 1.
    if (f[0] == "run" && f.size() == 10 && !f[9].empty() && !ParseLogLine(f[9]))
      lines.push_back(i + 1);
  }
  return lines;
}

// The file read as a state (owner or not) or as a log; 2 with it said when
// neither.
struct ReadFile {
  std::optional<FleetState> state;
  LogRows log;
  int status = 0;
};

ReadFile Read(const std::string& path, const SummaryFilter& filter) {
  ReadFile read;
  std::string text;
  if (const std::string error = ReadRegularFile(path, 0, text); !error.empty()) {
    std::fprintf(stderr, "kavendo-fleet: %s\n", error.c_str());
    read.status = 2;
    return read;
  }
  BadRecord bad;
  if (std::optional<FleetState> state = StateFromText(text, &bad)) {
    // While its owner stands, the state is the whole truth; without, the log
    // holds what happened since.
    if (!OwnerAnswers(path)) *state = WithoutOwner(std::move(*state));
    read.state = std::move(state);
    read.log.not_understood = StateLinesNotUnderstood(text);
    return read;
  }
  // A damaged state must not fall through to ReadLog, so it is refused with the record that
  // stopped it.
  if (LooksLikeState(text)) {
    std::fprintf(stderr, "kavendo-fleet: %s\n", BadRecordText(path, bad).c_str());
    read.status = 2;
    return read;
  }
  read.log = ReadLog(text, filter);
  return read;
}

// The not-understood lines said on `out`; 1 when there were any.
int SayNotUnderstood(std::FILE* out, const std::string& path, const LogRows& log) {
  const std::string text = NotUnderstoodText(path, log.not_understood);
  if (text.empty()) return 0;
  std::fprintf(out, "%s%s\n", out == stderr ? "kavendo-fleet: " : "", text.c_str());
  return 1;
}

}  // namespace

std::string JobLine(const std::string& machine, const std::string& archive,
                    const std::string& folder) {
  // With folder /srv/jobs, the machine mill-3 stays a name and dev/port becomes
  // /srv/jobs/dev/port, while the archive a.zip gets the folder even without a slash. A machine
  // holding :// is left as it is.
  const bool path =
      machine.find('/') != std::string::npos && machine.find("://") == std::string::npos;
  const std::string in = folder.empty() || folder.ends_with('/') ? folder : folder + "/";
  const std::string m = !folder.empty() && path && Relative(machine) ? in + machine : machine;
  const std::string a = !folder.empty() && Relative(archive) ? in + archive : archive;
  // Tested after joining, since a blank in the folder is enough to make the line a comment.
  if (Holdable(m) && Holdable(a)) return m + " " + a + "\n";
  return "# not held by a job file: " + pc::EscapedText(m) + " " + pc::EscapedText(a) + "\n";
}

int PrintSummary(const std::string& path, const SummaryFilter& filter, bool latest) {
  const ReadFile read = Read(path, filter);
  if (read.status != 0) return read.status;
  int status = 0;
  if (read.state) {
    const FleetState& state = *read.state;
    if (latest) {
      const std::vector<SummaryRow> rows = LatestCompleted(FleetRows(NarrowedFleet(state, filter)));
      std::fputs(LatestTable(rows).c_str(), stdout);
      // With `latest`, the status tells only whether there is a row to show, not whether the fleet
      // is over.
      status = rows.empty() ? 1 : 0;
    } else {
      const FleetSummary summary = SummaryOfState(state, filter);
      std::fputs(summary.text.c_str(), stdout);
      status = summary.status;
    }
  } else if (latest) {
    const std::vector<SummaryRow> rows = LatestCompleted(read.log.rows);
    std::fputs(LatestTable(rows, read.log.several_hosts).c_str(), stdout);
    status = rows.empty() ? 1 : 0;
  } else {
    std::fputs(SummaryTable(read.log.rows, 0, read.log.several_hosts).c_str(), stdout);
    std::fputs(ApartText(read.log.apart).c_str(), stdout);
    status = SummaryStatus(read.log.rows);
  }
  // A line not understood overrides even a good status, as its run may be absent from the figures.
  return SayNotUnderstood(stdout, path, read.log) != 0 ? 1 : status;
}

int PrintFailed(const std::string& path, const SummaryFilter& filter) {
  const bool by_fleet_or_time = filter.since.has_value() || !filter.run.empty();
  const ReadFile read = Read(path, filter);
  if (read.status != 0) return read.status;
  std::string jobs;
  if (read.state) {
    const FleetState state = NarrowedFleet(*read.state, filter);
    for (const JobRun& run : state.runs) {
      // A job without a log line counts as not completed, and the empty row standing in for it is
      // then never looked at.
      const SummaryRow row = run.log ? RowFromEntry(*run.log) : SummaryRow{};
      if (!run.log || !Completed(row))
        jobs += JobLine(run.job.machine, run.job.archive, state.plan.folder);
    }
    std::printf("# the jobs of %s not completed\n", pc::EscapedText(state.plan.job_file).c_str());
  } else {
    // A machine name alone is not enough here. Nothing has gone to stdout yet, so a refused call
    // leaves no partial job file.
    if (!by_fleet_or_time) {
      std::fprintf(stderr,
                   "kavendo-fleet: --failed of a run log takes --run STEM (a fleet's runs) or "
                   "--since WHEN, not every run the log ever kept\n");
      return 2;
    }
    for (const SummaryRow& row : read.log.rows) {
      if (Completed(row)) continue;
      // A named machine is run as its name; else its line itself.
      const std::optional<std::string> machine = Unescaped(row.machine);
      const std::optional<std::string> archive = Unescaped(row.archive);
      // The log's fields are already escaped and JobLine escapes for itself, so they are unescaped
      // first; a field that cannot be is printed as the log shows it.
      jobs += machine && archive
                  ? JobLine(*machine, *archive, "")
                  : "# not held by a job file: " + row.machine + " " + row.archive + "\n";
    }
    const std::string note =
        "jobs never started are not in a log: a fleet's state file lists them while it is kept";
    std::printf("# %s\n# relative paths start where the first job file was\n", note.c_str());
    std::fprintf(stderr, "kavendo-fleet: %s\n", note.c_str());
  }
  std::fputs(jobs.c_str(), stdout);
  // Sent to stderr because stdout carries the job file. The status is 0 even when jobs were
  // listed; it does not tell whether there were any.
  return SayNotUnderstood(stderr, path, read.log);
}

}  // namespace fleet
