/*
 * Builds the rows of a run summary and lays them out as text tables with a total and a 0 or 1
 * status. Rows come from parsed log lines through RowFromEntry, or from a fleet's state through
 * FleetRows, which falls back on the run's stage where there is no log line. Completed is the
 * shared test behind the totals, the status, the command to run again and the latest upload of a
 * machine. Table measures the values first, then pads to those widths. Two functions read a
 * terminal title instead, for a run's progress and whether it waits for the operator.
 */
#include "record/summary.h"

#include <algorithm>

#include "pc/text_escape.h"
#include "record/shop_log.h"
#include "record/shown_text.h"
#include "tmux/tmux.h"

namespace fleet {

namespace {

// "  NAME=VALUE ..."; narrow, each name to its first word and each value to
// 8 characters ("sha256=1e2b1d6~": a checksum's first ones tell it apart).
std::string Extras(const SummaryRow& row, bool narrow) {
  std::string text;
  for (const auto& [name, value] : row.extras) {
    // A name without '_' is kept whole, since substr then runs to its end. Two blanks set the
    // first field off from the end text before it.
    text += (text.empty() ? "  " : " ") + (narrow ? name.substr(0, name.find('_')) : name) + "=";
    text += narrow ? ShownHead(value, 8) : value;
  }
  return text;
}

}  // namespace

std::string TitleProgress(std::string_view title, std::string_view archive) {
  if (!title.starts_with(std::string(pc::title_word::kProgram) + " ")) return {};
  const std::string name = " " + pc::TitleArchiveName(archive);
  // The blanks on both sides keep a name from matching inside a longer one. With the name "a.nc",
  // a title ending in "a.nc 42%" leaves "42%".
  std::size_t at = title.find(name + " ");
  if (at == std::string_view::npos) {
    // Only the names so far (the run is starting), or a name this reader did
    // not expect: then everything after the program's name.
    if (title.ends_with(name)) return {};
    at = 0;
    title.remove_prefix(std::string_view("kavendo").size());
  } else {
    title.remove_prefix(at + name.size());
  }
  while (title.starts_with(' ')) title.remove_prefix(1);
  return std::string(title);
}

// The closing text is tested first because it may follow a phase such as kDone, which alone would
// mean waiting.
bool WaitsForOperator(std::string_view progress) {
  using namespace pc::title_word;
  // The closing text: the run ends by itself.
  if (progress.ends_with(" " + std::string(kEnding))) return false;
  for (std::string_view phase : {kDone, kBreak, kNoEndMark, kLineLost, kArchiveNotOpened})
    if (progress.starts_with(phase)) return true;
  return false;
}

SummaryRow RowFromEntry(const LogEntry& entry, const std::string& machine) {
  namespace log_field = pc::log_field;
  SummaryRow row;
  // A machine the caller names wins over the line's machine field, and that over its device. The
  // caller's name is escaped here, while the line's fields are taken as they stand.
  row.machine = !machine.empty()                 ? pc::EscapedText(machine)
                : entry.Has(log_field::kMachine) ? entry.Field(log_field::kMachine)
                                                 : entry.Field(log_field::kDevice);
  row.archive = entry.Field(log_field::kArchive);
  row.sent = entry.Field(log_field::kSent);
  row.duration = entry.Field(log_field::kDuration);
  row.end = entry.Field(log_field::kEnd);
  row.transfer = entry.Field(log_field::kTransfer);
  row.echo = entry.Field(log_field::kEchoMismatches);
  row.when = entry.time;
  row.sha256 = entry.Field(log_field::kSha256);
  row.run = entry.Field(log_field::kRun);
  for (const auto& field : entry.fields)
    if (!IsCommonField(field.first) && field.first != log_field::kEchoMismatches)
      row.extras.push_back(field);
  return row;
}

bool Completed(const SummaryRow& row) {
  // Where a transfer is recorded it decides alone and the end is not consulted; without one, the
  // end has to be the completed one.
  if (!row.transfer.empty()) return row.transfer == pc::transfer::kCompleted;
  return row.end == pc::run_end::kCompleted;
}

std::vector<SummaryRow> FleetRows(const FleetState& state) {
  std::vector<SummaryRow> rows;
  for (const JobRun& run : state.runs) {
    // A logged line takes precedence over the stage, so a run that has one keeps its recorded end
    // even in a fleet cut short.
    if (run.log) {
      rows.push_back(RowFromEntry(*run.log, run.job.machine));
      continue;
    }
    std::string end = run.end;
    const bool cut = state.phase == FleetPhase::kCut;
    // The stage overrides the end kept in the state: a queued run of a cut fleet was never
    // started, a running one was cut off. FleetSummaryText searches for these exact words, so
    // change them together.
    if (run.stage == Stage::kQueued) end = cut ? "never started" : "queued";
    if (run.stage == Stage::kRunning) end = cut ? "cut off" : "running";
    SummaryRow row;
    row.machine = pc::EscapedText(run.job.machine);
    row.archive = pc::EscapedText(run.job.archive);
    row.sent = "?";
    row.duration = "?";
    row.end = end.empty() ? "not run" : end;
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

// "jobs 2, 3" of the rows whose end is `end`.
std::string JobsEnded(const std::vector<SummaryRow>& rows, std::string_view end) {
  std::string list;
  int count = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].end != end) continue;
    list += (count++ == 0 ? "" : ", ") + std::to_string(i + 1);
  }
  return count == 0 ? "" : (count == 1 ? "job " : "jobs ") + list;
}

}  // namespace

std::string FleetSummaryText(const FleetState& state, std::size_t width) {
  const std::vector<SummaryRow> rows = FleetRows(state);
  std::string text = SummaryTable(rows, width);
  if (state.phase == FleetPhase::kCut) {
    text += "the scheduling was cut short: " + pc::EscapedText(state.cause) + "\n";
    for (const char* end : {"cut off", "never started"}) {
      const std::string jobs = JobsEnded(rows, end);
      if (!jobs.empty()) text += std::string(end) + ": " + jobs + "\n";
    }
  }
  if (const std::string again = FailedCommand(state); !again.empty()) {
    text += "to run again what did not complete: " + again + "\n";
    if (!JobsEnded(rows, "never started").empty())
      text +=
          "(jobs never started are not in the log: kavendo-fleet --failed STATE while its "
          "state is kept)\n";
  }
  return text;
}

std::string FailedCommand(const FleetState& state) {
  const std::vector<SummaryRow> rows = FleetRows(state);
  if (std::all_of(rows.begin(), rows.end(), Completed) || state.runs.empty()) return {};
  const std::string& id = state.runs.front().run_id;
  // The stem is what precedes the first dot: "a1.2" gives --run the value "a1". An id with no dot,
  // or with nothing before it, yields no command.
  const std::size_t dot = id.find('.');
  if (dot == std::string::npos || dot == 0) return {};
  return "kavendo-fleet --failed " + ShellWord(state.plan.log) + " --run " +
         ShellWord(id.substr(0, dot)) + " > again.jobs";
}

int FleetStatus(const FleetState& state) {
  // A cut fleet fails even if every row it has is completed.
  if (state.phase == FleetPhase::kCut) return 1;
  return SummaryStatus(FleetRows(state));
}

namespace {

// The run's end as its line dates it: "2026-12-31 09:04:05", narrow "12-31
// 09:04"; a time in another form as it stands.
std::string WhenShown(const std::string& when, bool narrow) {
  // Checks just enough for the cuts below. "2026-12-31T09:04:05+01:00" gives "12-31 09:04" when
  // narrow; the zone is dropped, so rows from different zones show their own local times.
  if (when.size() < 19 || when[10] != 'T') return when;
  return narrow ? when.substr(5, 5) + " " + when.substr(11, 5)
                : when.substr(0, 10) + " " + when.substr(11, 8);
}

// A column of the table: its heading and value, at most `narrow` columns
// wide in a narrow table (0: never cut), cut at its head where its end tells
// most (paths, addresses), or right-aligned (counts).
struct Column {
  std::string heading;
  // Told whether the table is narrow so that it can shorten the text itself, as WhenOf does,
  // before it is measured.
  std::string (*value)(const SummaryRow&, bool narrow);
  std::size_t narrow = 0;
  bool tail = false;
  bool right = false;
};

std::string Padded(const Column& column, const std::string& text, std::size_t width) {
  const std::string fitted = column.tail ? ShownTail(text, width) : ShownHead(text, width);
  // The subtraction is unsigned: it relies on both cuts staying within `width`, or the number of
  // blanks would wrap to a huge one.
  const std::string blanks(width - ShownWidth(fitted), ' ');
  return column.right ? blanks + fitted : fitted + blanks;
}

// The rows under `columns` (the row's number first), each line cut at `width`
// when it is not 0; `last` follows the columns unpadded (the end and details).
std::string Table(const std::vector<SummaryRow>& rows, const std::vector<Column>& columns,
                  std::size_t width, const std::string& last_heading,
                  std::string (*last)(const SummaryRow&, bool narrow)) {
  const bool narrow = width != 0;
  std::vector<std::size_t> widths;
  for (const Column& column : columns) {
    std::size_t w = column.heading.size();
    for (const SummaryRow& r : rows) {
      const std::size_t shown = ShownWidth(column.value(r, narrow));
      // With a limit of 12, values 5 and 20 columns wide give 12; a heading wider than that still
      // sets the minimum.
      w = std::max(w, narrow && column.narrow != 0 ? std::min(column.narrow, shown) : shown);
    }
    widths.push_back(w);
  }
  auto line = [&](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (narrow) text = ShownPrefix(text, width);
    return text + "\n";
  };
  // Digits of the highest row number: with 12 rows it is 2, and rows 1 to 9 get a leading blank.
  // No rows still gives 1, so `number - 1` in the heading cannot wrap.
  const std::size_t number = std::to_string(rows.size()).size();
  std::string heading = std::string("#") + std::string(number - 1, ' ');
  for (std::size_t c = 0; c < columns.size(); ++c)
    heading += "  " + Padded(columns[c], columns[c].heading, widths[c]);
  std::string table = line(heading + (last_heading.empty() ? "" : "  " + last_heading));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string number_text = std::to_string(i + 1);
    std::string text = std::string(number - number_text.size(), ' ') + number_text;
    for (std::size_t c = 0; c < columns.size(); ++c)
      text += "  " + Padded(columns[c], columns[c].value(rows[i], narrow), widths[c]);
    if (last != nullptr) text += "  " + last(rows[i], narrow);
    table += line(text);
  }
  return table;
}

// Differing hosts bring the column in whatever the caller asked; `hosts` asks for it where all
// rows share one. Without rows there is no column.
bool HasHosts(const std::vector<SummaryRow>& rows, bool hosts) {
  for (const SummaryRow& r : rows)
    if (r.host != rows.front().host) return true;
  return hosts && !rows.empty();
}

std::string HostOf(const SummaryRow& r, bool) {
  return r.host;
}
std::string WhenOf(const SummaryRow& r, bool narrow) {
  return WhenShown(r.when, narrow);
}
std::string MachineOf(const SummaryRow& r, bool) {
  return r.machine;
}
std::string ArchiveOf(const SummaryRow& r, bool) {
  return r.archive;
}
std::string SentOf(const SummaryRow& r, bool) {
  return r.sent;
}
std::string DurationOf(const SummaryRow& r, bool) {
  return r.duration;
}
// Echo mismatches in a column of their own, so that a count stands out and is
// never cut off with the further fields: at most four characters.
std::string EchoOf(const SummaryRow& r, bool) {
  // Goes by length, without reading the number: "1000" still fits, "12345" becomes "999+".
  return r.echo.size() > 4 ? "999+" : r.echo;
}
std::string EndOf(const SummaryRow& r, bool narrow) {
  return r.end + Extras(r, narrow);
}
std::string Sha256Of(const SummaryRow& r, bool) {
  return r.sha256;
}
std::string SenderOf(const SummaryRow& r, bool) {
  return r.sender;
}

bool WithEchoMismatches(const SummaryRow& r) {
  return !r.echo.empty() && r.echo != "0";
}

}  // namespace

std::string SummaryTable(const std::vector<SummaryRow>& rows, std::size_t width, bool hosts) {
  std::vector<Column> columns;
  if (HasHosts(rows, hosts)) columns.push_back({"host", HostOf, 12, true});
  // Who sent each line, where the system log attests it.
  if (std::any_of(rows.begin(), rows.end(), [](const SummaryRow& r) { return !r.sender.empty(); }))
    columns.push_back({"sender", SenderOf});
  // Paths and addresses tell most at their end (the by-id serial, the port).
  columns.insert(columns.end(), {{"when", WhenOf},
                                 {"machine", MachineOf, 12, true},
                                 {"archive", ArchiveOf, 11, true},
                                 {"sent", SentOf},
                                 {"duration", DurationOf},
                                 {"echo", EchoOf, 4, false, true}});
  std::string table = Table(rows, columns, width, "end", EndOf);
  const auto completed = std::count_if(rows.begin(), rows.end(), Completed);
  // Counted among completed runs alone, so that "of them" holds. Five runs, three completed and
  // one of those with mismatches, read "5 runs: 3 completed, 1 of them with echo mismatches, 2
  // not".
  const auto mismatched = std::count_if(rows.begin(), rows.end(), [](const SummaryRow& r) {
    return Completed(r) && WithEchoMismatches(r);
  });
  const auto others = static_cast<std::ptrdiff_t>(rows.size()) - completed;
  std::string total = std::to_string(rows.size()) + (rows.size() == 1 ? " run: " : " runs: ") +
                      std::to_string(completed) + " completed";
  // A completed run whose echoes differed may have left something else on
  // its machine: never hidden among the others.
  if (mismatched > 0) total += ", " + std::to_string(mismatched) + " of them with echo mismatches";
  if (others > 0) total += ", " + std::to_string(others) + " not";
  table += (width != 0 ? ShownPrefix(total, width) : total) + "\n";
  return table;
}

std::vector<SummaryRow> LatestCompleted(const std::vector<SummaryRow>& rows) {
  std::vector<SummaryRow> latest;
  for (const SummaryRow& r : rows) {
    if (!Completed(r)) continue;
    // Machines keep the order of their first completed row, since a later run replaces that row in
    // place.
    auto same = std::find_if(latest.begin(), latest.end(),
                             [&](const SummaryRow& l) { return l.machine == r.machine; });
    if (same == latest.end()) {
      latest.push_back(r);
      continue;
    }
    // Compared as instants, not as text: 09:00:00+01:00 is earlier than 08:30:00Z on the same day.
    // On a tie, or where either time cannot be read, the row further down wins.
    const std::optional<std::int64_t> was = SinceSeconds(same->when);
    const std::optional<std::int64_t> now = SinceSeconds(r.when);
    if (!was || !now || *now >= *was) *same = r;
  }
  return latest;
}

std::string LatestTable(const std::vector<SummaryRow>& rows, bool hosts) {
  std::vector<Column> columns = {{"machine", MachineOf}};
  if (HasHosts(rows, hosts)) columns.push_back({"host", HostOf});
  columns.insert(columns.end(), {{"when", WhenOf}, {"archive", ArchiveOf}});
  // Width 0 keeps the checksum whole. The count below takes rows for machines, so it needs one row
  // a machine, as LatestCompleted returns them.
  std::string table = Table(rows, columns, 0, "sha256", Sha256Of);
  table += std::to_string(rows.size()) + (rows.size() == 1 ? " machine" : " machines") +
           " with a completed upload\n";
  return table;
}

int SummaryStatus(const std::vector<SummaryRow>& rows) {
  // Without this, no runs at all would report success, as all_of holds for an empty list.
  if (rows.empty()) return 1;
  return std::all_of(rows.begin(), rows.end(), Completed) ? 0 : 1;
}

}  // namespace fleet
