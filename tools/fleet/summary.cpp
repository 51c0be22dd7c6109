/*
 * Turns run log entries into rows, lays the rows out as a text table, and reads a run's progress
 * out of its terminal title. RowFromEntry picks the table's columns out of an entry and keeps the
 * uncommon fields as extras, which SummaryTable prints after the end column. SummaryTable measures
 * the rows before it prints them, since a column's width depends on its longest value. Completed
 * decides both the table's count and SummaryStatus, so the two agree.
 */
#include "summary.h"

#include <algorithm>

#include "pc/text_escape.h"

namespace fleet {

namespace {

std::string_view BaseName(std::string_view path) {
  // Either slash ends a folder's name, so "C:\x\a.zip" and "/x/a.zip" both give "a.zip".
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string Padded(std::string text, std::size_t width) {
  // Width is counted in bytes, and longer text is returned uncut.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// "  NAME=VALUE ..."; narrow, each name to its first word and each value to
// 8 characters ("echo=0 sha256=1e2b1d6~": a checksum's first ones tell it apart).
std::string Extras(const SummaryRow& row, bool narrow) {
  std::string text;
  for (const auto& [name, value] : row.extras) {
    text += (text.empty() ? "  " : " ") + (narrow ? name.substr(0, name.find('_')) : name) + "=";
    // A value of 8 characters stays whole; one of 9 becomes its first 7 and "~".
    text += narrow && value.size() > 8 ? value.substr(0, 7) + "~" : value;
  }
  return text;
}

}  // namespace

std::string TitleProgress(std::string_view title, std::string_view archive) {
  if (!title.starts_with("kavendo ")) return {};
  const std::string name = " " + pc::EscapedText(BaseName(archive));
  // The space after the name keeps "a.zip" from matching the start of "a.zipx". For archive
  // "/x/a.zip", the title "kavendo COM1: a.zip 40%" leaves "40%".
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
  return progress.starts_with("done") || progress.starts_with("break") ||
         progress.starts_with("no end mark");
}

SummaryRow RowFromEntry(const LogEntry& entry, const std::string& machine) {
  SummaryRow row;
  // The caller's name for the machine wins, then the entry's machine field, then its device.
  // `host` is not set here.
  row.machine = !machine.empty()       ? pc::EscapedText(machine)
                : entry.Has("machine") ? entry.Field("machine")
                                       : entry.Field("device");
  row.archive = entry.Field("archive");
  row.sent = entry.Field("sent");
  row.duration = entry.Field("duration");
  row.end = entry.Field("end");
  for (const auto& field : entry.fields)
    if (!IsCommonField(field.first)) row.extras.push_back(field);
  // Fields whose names start with "echo" come first, and both groups keep their order: sha256,
  // echo, size becomes echo, sha256, size.
  std::stable_partition(row.extras.begin(), row.extras.end(),
                        [](const auto& field) { return field.first.starts_with("echo"); });
  return row;
}

bool Completed(const SummaryRow& row) {
  return row.end == "completed";
}

std::string SummaryTable(const std::vector<SummaryRow>& rows, std::size_t width) {
  // Narrow columns in the overview, whole values on standard output.
  const bool narrow = width != 0;
  // The least widths are the lengths of the headings. Narrow, machine may grow to 12 and archive
  // to 11; `width` 0 sets no limit.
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
    // The "~" counts towards the width: at 12, a text of 20 bytes keeps its last 11. With whole
    // values the column is as wide as its longest text, so nothing is cut.
    if (text.size() > w) text = "~" + text.substr(text.size() - (w - 1));
    return Padded(text, w);
  };
  auto line = [&](std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (width != 0 && text.size() > width) text.resize(width);
    return text + "\n";
  };
  // Digits of the highest row number: with 12 rows the column is 2 wide and row 3 prints as " 3".
  const std::size_t number = std::to_string(rows.size()).size();
  std::size_t host = 0;
  // The host column appears when at least one row differs from the first; 4 is the length of its
  // heading. With no rows the loop does not run, so front() is not reached.
  for (const SummaryRow& r : rows) {
    if (r.host != rows.front().host) host = 4;
  }
  if (host != 0) {
    for (const SummaryRow& r : rows) host = std::max(host, r.host.size());
  }
  const auto host_column = [&](const std::string& text) {
    return host == 0 ? std::string() : Padded(text, host) + "  ";
  };
  std::string table = line(Padded("#", number) + "  " + host_column("host") +
                           Padded("machine", machine) + "  " + Padded("archive", archive) + "  " +
                           Padded("sent", sent) + "  " + Padded("duration", duration) + "  end");
  int completed = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SummaryRow& r = rows[i];
    if (Completed(r)) ++completed;
    std::string number_text = std::to_string(i + 1);
    table += line(std::string(number - number_text.size(), ' ') + number_text + "  " +
                  host_column(r.host) + cut(r.machine, machine) + "  " + cut(r.archive, archive) +
                  "  " + Padded(r.sent, sent) + "  " + Padded(r.duration, duration) + "  " + r.end +
                  Extras(r, width != 0));
  }
  const int others = static_cast<int>(rows.size()) - completed;
  // Three rows of which two completed give "3 runs: 2 completed, 1 not"; without others the last
  // part is left out.
  table += line(std::to_string(rows.size()) + (rows.size() == 1 ? " run: " : " runs: ") +
                std::to_string(completed) + " completed" +
                (others > 0 ? ", " + std::to_string(others) + " not" : ""));
  return table;
}

int SummaryStatus(const std::vector<SummaryRow>& rows) {
  // all_of is true for an empty range, so without this test no runs at all would count as success.
  if (rows.empty()) return 1;
  return std::all_of(rows.begin(), rows.end(), Completed) ? 0 : 1;
}

}  // namespace fleet
