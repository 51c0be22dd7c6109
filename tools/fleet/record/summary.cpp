#include "record/summary.h"

#include <algorithm>

#include "pc/text_escape.h"

namespace fleet {

namespace {

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// "  NAME=VALUE ..."; narrow, each name to its first word and each value to
// 8 characters ("sha256=1e2b1d6~": a checksum's first ones tell it apart).
std::string Extras(const SummaryRow& row, bool narrow) {
  std::string text;
  for (const auto& [name, value] : row.extras) {
    text += (text.empty() ? "  " : " ") + (narrow ? name.substr(0, name.find('_')) : name) + "=";
    text += narrow && value.size() > 8 ? value.substr(0, 7) + "~" : value;
  }
  return text;
}

// Echo mismatches in a column of their own, so that a count stands out and is
// never cut off with the further fields: at most four characters.
std::string EchoColumn(const std::string& count) {
  const std::string text = count.size() > 4 ? "999+" : count;
  return std::string(4 - text.size(), ' ') + text;
}

}  // namespace

std::string TitleProgress(std::string_view title, std::string_view archive) {
  if (!title.starts_with(std::string(pc::title_word::kProgram) + " ")) return {};
  const std::string name = " " + pc::TitleArchiveName(archive);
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
  row.machine = !machine.empty()                 ? pc::EscapedText(machine)
                : entry.Has(log_field::kMachine) ? entry.Field(log_field::kMachine)
                                                 : entry.Field(log_field::kDevice);
  row.archive = entry.Field(log_field::kArchive);
  row.sent = entry.Field(log_field::kSent);
  row.duration = entry.Field(log_field::kDuration);
  row.end = entry.Field(log_field::kEnd);
  row.transfer = entry.Field(log_field::kTransfer);
  row.echo = entry.Field(log_field::kEchoMismatches);
  for (const auto& field : entry.fields)
    if (!IsCommonField(field.first) && field.first != log_field::kEchoMismatches)
      row.extras.push_back(field);
  return row;
}

bool Completed(const SummaryRow& row) {
  if (!row.transfer.empty()) return row.transfer == pc::transfer::kCompleted;
  return row.end == pc::run_end::kCompleted;
}

std::vector<SummaryRow> FleetRows(const FleetState& state) {
  std::vector<SummaryRow> rows;
  for (const JobRun& run : state.runs) {
    if (run.log) {
      rows.push_back(RowFromEntry(*run.log, run.job.machine));
      continue;
    }
    std::string end = run.end;
    const bool cut = state.phase == FleetPhase::kCut;
    if (run.stage == Stage::kQueued) end = cut ? "never started" : "queued";
    if (run.stage == Stage::kRunning) end = cut ? "cut off" : "running";
    rows.push_back({pc::EscapedText(run.job.machine),
                    pc::EscapedText(run.job.archive),
                    "?",
                    "?",
                    end.empty() ? "not run" : end,
                    {},
                    {},
                    {}});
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
  return text;
}

int FleetStatus(const FleetState& state) {
  if (state.phase == FleetPhase::kCut) return 1;
  return SummaryStatus(FleetRows(state));
}

std::string SummaryTable(const std::vector<SummaryRow>& rows, std::size_t width) {
  // Narrow columns in the overview, whole values on standard output.
  const bool narrow = width != 0;
  std::size_t machine = 7, archive = 7, sent = 4, duration = 8;
  for (const SummaryRow& r : rows) {
    machine =
        std::max(machine, narrow ? std::min<std::size_t>(12, r.machine.size()) : r.machine.size());
    archive =
        std::max(archive, narrow ? std::min<std::size_t>(11, r.archive.size()) : r.archive.size());
    sent = std::max(sent, r.sent.size());
    duration = std::max(duration, r.duration.size());
  }
  // Paths and addresses tell most at their end (the by-id serial, the port).
  auto cut = [&](std::string text, std::size_t w) {
    if (text.size() > w) text = "~" + text.substr(text.size() - (w - 1));
    return Padded(text, w);
  };
  auto line = [&](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (width != 0 && text.size() > width) text.resize(width);
    return text + "\n";
  };
  const std::size_t number = std::to_string(rows.size()).size();
  std::size_t host = 0;
  for (const SummaryRow& r : rows) {
    if (r.host != rows.front().host) host = 4;
  }
  if (host != 0) {
    for (const SummaryRow& r : rows) host = std::max(host, r.host.size());
  }
  const auto host_column = [&](const std::string& text) {
    return host == 0 ? std::string() : Padded(text, host) + "  ";
  };
  std::size_t sender = 0;
  for (const SummaryRow& r : rows)
    if (!r.sender.empty()) sender = std::max<std::size_t>({sender, 6, r.sender.size()});
  const auto sender_column = [&](const std::string& text) {
    return sender == 0 ? std::string() : Padded(text, sender) + "  ";
  };
  std::string table =
      line(Padded("#", number) + "  " + host_column("host") + sender_column("sender") +
           Padded("machine", machine) + "  " + Padded("archive", archive) + "  " +
           Padded("sent", sent) + "  " + Padded("duration", duration) + "  echo  end");
  int completed = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SummaryRow& r = rows[i];
    if (Completed(r)) ++completed;
    std::string number_text = std::to_string(i + 1);
    table += line(std::string(number - number_text.size(), ' ') + number_text + "  " +
                  host_column(r.host) + sender_column(r.sender) + cut(r.machine, machine) + "  " +
                  cut(r.archive, archive) + "  " + Padded(r.sent, sent) + "  " +
                  Padded(r.duration, duration) + "  " + EchoColumn(r.echo) + "  " + r.end +
                  Extras(r, width != 0));
  }
  const int others = static_cast<int>(rows.size()) - completed;
  table += line(std::to_string(rows.size()) + (rows.size() == 1 ? " run: " : " runs: ") +
                std::to_string(completed) + " completed" +
                (others > 0 ? ", " + std::to_string(others) + " not" : ""));
  return table;
}

int SummaryStatus(const std::vector<SummaryRow>& rows) {
  if (rows.empty()) return 1;
  return std::all_of(rows.begin(), rows.end(), Completed) ? 0 : 1;
}

}  // namespace fleet
