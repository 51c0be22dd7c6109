/*
 * Turns the text of a plain run log or a system log into summary rows, narrowed by a filter.
 * ReadLog goes line by line: it strips the system log's prefix, drops what is not meant as a run,
 * parses the rest, and sorts the outcome into rows, lines sent by another program, and numbers of
 * lines that would not parse. The helpers check the shape of times, tags and zones before digits
 * are converted. SinceSeconds turns a line's time into epoch seconds, so times written in
 * different zones can be compared with the filter's limit.
 */
#include "record/shop_log.h"

#include <array>
#include <cctype>
#include <ctime>
#include <vector>

#include "pc/text_escape.h"
#include "record/run_log.h"

namespace fleet {

namespace {

bool Digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}

// The caller has checked that these are digits. There is no overflow check, which the two to four
// digits passed here do not need.
int Number(std::string_view digits) {
  int n = 0;
  for (const char c : digits) n = n * 10 + (c - '0');
  return n;
}

// The next blank-separated word of `rest`, taken off it.
std::string_view Word(std::string_view& rest) {
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  const std::size_t end = rest.find(' ');
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return word;
}

// "2026-12-31T09:04:05" at the start of an RFC 3339 or ISO 8601 time.
bool IsoStart(std::string_view word) {
  // Shape only: "2026-99-99T99:99:99" passes, so SinceSeconds checks the ranges itself. The size
  // test comes first because the indexing relies on it.
  return word.size() >= 19 && Digits(word.substr(0, 4)) && word[4] == '-' &&
         Digits(word.substr(5, 2)) && word[7] == '-' && Digits(word.substr(8, 2)) &&
         word[10] == 'T' && Digits(word.substr(11, 2)) && word[13] == ':' &&
         Digits(word.substr(14, 2)) && word[16] == ':' && Digits(word.substr(17, 2));
}

bool IsMonth(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (const std::string_view month : kMonths)
    if (word == month) return true;
  return false;
}

bool IsClock(std::string_view word) {
  return word.size() == 8 && Digits(word.substr(0, 2)) && word[2] == ':' &&
         Digits(word.substr(3, 2)) && word[5] == ':' && Digits(word.substr(6, 2));
}

bool IsKavendoTag(std::string_view word) {
  if (word == "kavendo:") return true;
  // The 10 are "kavendo[" and "]:" together: "kavendo[4242]:" has 14 characters, leaving 4 for the
  // PID. Empty brackets fail in Digits.
  return word.starts_with("kavendo[") && word.ends_with("]:") &&
         Digits(word.substr(8, word.size() - 10));
}

// Seconds east of UTC of "Z", "+01:00" or "+0100"; nullopt for anything else.
std::optional<int> ZoneOffset(std::string_view zone) {
  if (zone == "Z") return 0;
  if (zone.size() != 6 && zone.size() != 5) return std::nullopt;
  if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
  const std::string_view hours = zone.substr(1, 2);
  const std::string_view minutes = zone.size() == 6 ? zone.substr(4, 2) : zone.substr(3, 2);
  if (!Digits(hours) || !Digits(minutes) || (zone.size() == 6 && zone[3] != ':'))
    return std::nullopt;
  if (Number(hours) > 23 || Number(minutes) > 59) return std::nullopt;
  const int seconds = Number(hours) * 3600 + Number(minutes) * 60;
  return zone[0] == '-' ? -seconds : seconds;
}

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Another program's line of a system log: a time, a host (no '=' in it) and
// a tag ending in ':', where a run log's line has its fields after the time.
bool OtherProgramsLine(std::string_view line) {
  std::string_view rest = line;
  const std::string_view first = Word(rest);
  if (IsMonth(first)) return true;
  if (!IsoStart(first)) return false;
  const std::string_view host = Word(rest);
  // A run's second word is a field such as archive=..., so its '=' keeps the line out of here even
  // if the third word ends in ':'.
  return !host.empty() && host.find('=') == std::string_view::npos && Word(rest).ends_with(':');
}

// A line meant as a run's: a plain run log's (its time first) or one with
// kavendo's tag. Blank lines and other programs' lines are no reader's business.
bool MeantAsRun(std::string_view line, bool tagged) {
  if (tagged) return true;
  std::string_view rest = line;
  return IsoStart(Word(rest)) && !OtherProgramsLine(line);
}

}  // namespace

bool OfRunStem(std::string_view id, std::string_view stem) {
  if (stem.empty() || id == stem) return true;
  // The dot is needed so that stem "a1" takes "a1.2" but not "a12".
  return id.size() > stem.size() && id.starts_with(stem) && id[stem.size()] == '.';
}

std::string NotUnderstoodText(const std::string& file, const std::vector<std::size_t>& lines) {
  if (lines.empty()) return {};
  constexpr std::size_t kNamed = 10;
  const std::string shown = pc::EscapedText(file);
  std::string text = std::to_string(lines.size()) +
                     (lines.size() == 1 ? " line not understood: " : " lines not understood: ");
  for (std::size_t i = 0; i < lines.size() && i < kNamed; ++i)
    text += (i == 0 ? "" : ", ") + shown + ":" + std::to_string(lines[i]);
  if (lines.size() > kNamed) text += ", \u2026";
  return text;
}

std::optional<SystemLogLine> FromSystemLog(std::string_view line) {
  std::string_view rest = line;
  const std::string_view first = Word(rest);
  if (IsMonth(first)) {
    const std::string_view day = Word(rest);
    if (!Digits(day) || day.size() > 2 || !IsClock(Word(rest))) return std::nullopt;
  } else if (!IsoStart(first)) {
    return std::nullopt;
  }
  const std::string_view host = Word(rest);
  if (host.empty() || !IsKavendoTag(Word(rest))) return std::nullopt;
  // The message follows the tag after one blank.
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  // The host is copied but the message still points into `line`, so the result must not outlive
  // that text.
  return SystemLogLine{std::string(host), rest};
}

std::optional<std::int64_t> SinceSeconds(std::string_view text) {
  const bool day_only = text.size() == 10;
  // A bare day borrows a midnight so that one shape check serves both forms; what Number reads
  // below is then known to be digits.
  if (!IsoStart(day_only ? std::string(text) + "T00:00:00" : std::string(text)))
    return std::nullopt;
  std::tm parts{};
  parts.tm_year = Number(text.substr(0, 4)) - 1900;
  parts.tm_mon = Number(text.substr(5, 2)) - 1;
  parts.tm_mday = Number(text.substr(8, 2));
  // Needed because mktime and timegm roll a bad date over instead of failing: 2027-02-30 would
  // become 2 March. The month is tested before the day, as DaysIn indexes its table with it.
  if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 ||
      parts.tm_mday > DaysIn(parts.tm_year + 1900, parts.tm_mon + 1))
    return std::nullopt;
  if (day_only) {
    // Lets mktime find out whether daylight saving time holds on that day; 0 would claim that it
    // does not, an hour off in summer.
    parts.tm_isdst = -1;
    const std::time_t local = std::mktime(&parts);
    if (local == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<std::int64_t>(local);
  }
  parts.tm_hour = Number(text.substr(11, 2));
  parts.tm_min = Number(text.substr(14, 2));
  parts.tm_sec = Number(text.substr(17, 2));
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  if (parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60) return std::nullopt;
  std::string_view zone = text.substr(19);
  if (zone.starts_with('.')) {
    zone.remove_prefix(1);
    while (!zone.empty() && std::isdigit(static_cast<unsigned char>(zone[0])) != 0)
      zone.remove_prefix(1);
  }
  // A time with nothing after its seconds fails here, as its zone would be unknown.
  const std::optional<int> offset = ZoneOffset(zone);
  if (!offset) return std::nullopt;
  // Local time minus its offset is UTC: 09:04:05+01:00 becomes 08:04:05.
  return static_cast<std::int64_t>(timegm(&parts)) - *offset;
}

LogRows ReadLog(std::string_view text, const SummaryFilter& filter) {
  LogRows read;
  std::optional<std::string> first_host;
  // Skipped lines are counted as well, so the numbers reported match the file's.
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::optional<SystemLogLine> kept = FromSystemLog(line);
    if (!MeantAsRun(line, kept.has_value())) continue;
    if (kept) line = kept->message;
    const std::optional<AttestedSender> sender = kept ? TakeAttestedSender(line) : std::nullopt;
    // A line someone else cut short (no status at its end) still names a run.
    const std::optional<LogEntry> cut = pc::ParseCutLogLine(line);
    const std::optional<LogEntry> entry = cut ? cut : ParseLogLine(line);
    if (!entry) {
      read.not_understood.push_back(number);
      continue;
    }
    const SenderProgram program =
        sender ? ProgramOf(*sender, filter.trusted) : SenderProgram::kNotAttested;
    const std::string host = kept ? pc::EscapedText(kept->host) : "";
    if (!first_host) first_host = host;
    // Judged before the filters, so a station whose runs are all filtered out still counts. A
    // plain line has host "", which differs from a named one.
    read.several_hosts = read.several_hosts || host != *first_host;
    SummaryRow row = RowFromEntry(*entry);
    // Completed looks at the transfer before the end, so a transfer left in place could make a cut
    // line count as completed.
    if (cut) {
      row.end = std::string(kLineCut);
      row.transfer.clear();
    }
    if (!filter.machine.empty() && row.machine != filter.machine) continue;
    if (filter.since) {
      const std::optional<std::int64_t> when = SinceSeconds(entry->time);
      // Under a time limit, a run whose time cannot be read is left out.
      if (!when || *when < *filter.since) continue;
    }
    if (!OfRunStem(row.run, filter.run) || (!filter.run.empty() && row.run.empty())) continue;
    row.host = host;
    if (sender && program == SenderProgram::kOther) {
      read.apart.push_back({row.host, SenderText(*sender, program), pc::EscapedText(sender->exe),
                            pc::EscapedText(line)});
      continue;
    }
    if (sender) row.sender = SenderText(*sender, program);
    read.rows.push_back(std::move(row));
  }
  return read;
}

std::vector<SummaryRow> RowsOfLog(std::string_view text, const SummaryFilter& filter) {
  return ReadLog(text, filter).rows;
}

}  // namespace fleet
