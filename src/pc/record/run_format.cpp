/*
 * Turns a run's progress into a one-line title and a finished run's record into a log line of
 * name=value fields, and reads such lines back into entries. Free text passes through EscapedText,
 * and in the log line it stands in quotes, so that a space or quote in it cannot pass for the
 * start of another field. RunLogText and RunLogTextWithin both build through LineWith; the second
 * shortens the five free texts to make the line fit. ParseLogLine and ParseCutLogLine share
 * ParseFields, which the second runs strictly first, to turn whole lines away, and then leniently.
 */
#include "pc/record/run_format.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "pc/text_escape.h"

namespace pc {

namespace {

std::string Kilobytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1024.0);
  return text;
}

std::string Counts(const RunProgress& p) {
  // A negative size means unknown, so only the sent part is shown; a size of 0 is known and gives
  // "0.0/0.0 KB".
  if (p.size < 0) return Kilobytes(p.sent) + " KB";
  return Kilobytes(p.sent) + "/" + Kilobytes(p.size) + " KB";
}

// `micros` must be above 0, which PhaseText checks. 5000 bytes in 2000000 microseconds are 2500 a
// second, shown as "2.4 KB/s".
std::string Rate(std::int64_t bytes, std::int64_t micros) {
  const double per_second = static_cast<double>(bytes) * 1e6 / static_cast<double>(micros);
  char text[32];
  if (per_second < 1024.0) {
    std::snprintf(text, sizeof text, "%.0f B/s", per_second);
  } else {
    std::snprintf(text, sizeof text, "%.1f KB/s", per_second / 1024.0);
  }
  return text;
}

// Each byte goes out and comes back as an echo: two frames on the line.
std::string TimeLeft(const RunProgress& p) {
  // More may have been sent than the size said; the time left then stays at 0 instead of going
  // negative.
  const std::int64_t left = std::max<std::int64_t>(0, p.size - p.sent);
  const std::int64_t bits = left * 2 * p.frame_bits;
  const std::int64_t baud = std::max<std::uint32_t>(p.baud, 1);
  // Rounded up: 1000 bytes left at 10 bits a frame are 20000 bits, which at 9600 baud take 2.08 s
  // and show as "0:03". A baud of 0 counts as 1 above, so the division holds.
  const std::int64_t seconds = (bits + baud - 1) / baud;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld ", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text + std::string(title_word::kLeft);
}

std::string Words(std::string_view words) {
  return " " + std::string(words);
}

std::string PhaseText(const RunProgress& p) {
  std::string title;
  switch (p.phase) {
    case RunPhase::kStarting:
      break;
    case RunPhase::kWaitingForDevice:
      title += Words(title_word::kWaiting);
      break;
    case RunPhase::kSending: {
      // A size of 0 has no percentage, as it would divide by zero. The division cuts off, so 999
      // of 1000 bytes is 99% and 100% appears only when all are sent; beyond the size it stays at
      // 100.
      if (p.size > 0)
        title += " " + std::to_string(std::min<std::int64_t>(100, p.sent * 100 / p.size)) + "%";
      title += " " + Counts(p);
      if (p.sent > 0 && p.sending_micros > 0) title += " " + Rate(p.sent, p.sending_micros);
      if (p.size >= 0) title += " " + TimeLeft(p);
      break;
    }
    case RunPhase::kClosing:
      title += Words(title_word::kClosing) + " " + Counts(p);
      break;
    case RunPhase::kDone:
      title += Words(title_word::kDone) + " " + Kilobytes(p.sent) + " KB";
      break;
    case RunPhase::kBreak:
      title += Words(title_word::kBreak) + " " + Counts(p);
      break;
    case RunPhase::kNoEndMark:
      title += Words(title_word::kNoEndMark) + " " + Counts(p);
      break;
    case RunPhase::kArchiveNotOpened:
      title += Words(title_word::kArchiveNotOpened);
      break;
  }
  return title;
}

// Escaped, with a quote inside written \" so that it cannot end the value.
std::string QuotedContent(std::string_view text) {
  std::string quoted;
  // The quotes are handled after EscapedText, so the backslash added here is not escaped a second
  // time.
  for (const char c : EscapedText(text)) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

// Escaped, and in double quotes that a quote inside cannot end.
std::string Quoted(std::string_view text) {
  return "\"" + QuotedContent(text) + "\"";
}

std::string Field(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=" + std::string(value);
}

std::string Hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// What the record knows of the bytes themselves: their digest and the echoes.
std::string ByteFields(const RunLogRecord& r) {
  std::string fields;
  if (!r.sha256.empty()) fields += Field(log_field::kSha256, r.sha256);
  fields += Field(log_field::kEchoMismatches, std::to_string(r.echo_mismatches));
  // Without a mismatch there is no place or byte to tell, so these three fields are left out while
  // the count of 0 stays.
  if (r.echo_mismatches > 0) {
    fields += Field(log_field::kMismatchAt, std::to_string(r.mismatch_at)) +
              Field(log_field::kMismatchSent, Hex(r.mismatch_sent)) +
              Field(log_field::kMismatchEcho, Hex(r.mismatch_echo));
  }
  return fields;
}

// A quoted value from `at` (its opening quote) on, as LoggedText gives it; at
// moves past the closing quote. False without one (`value` is then what
// there is of it).
bool QuotedValue(std::string_view line, std::size_t& at, std::string& value) {
  // Turns \" back into a quote and keeps other escapes as written, so \x1B stays four characters.
  // A backslash takes the next character along with it: in \\" the second backslash is used up by
  // the first, and the quote ends the value.
  for (++at; at < line.size() && line[at] != '"'; ++at) {
    if (line[at] == '\\' && at + 1 < line.size()) {
      if (line[at + 1] != '"') value += '\\';
      ++at;
    }
    value += line[at];
  }
  if (at == line.size()) return false;
  ++at;
  return true;
}

}  // namespace

std::string TitleArchiveName(std::string_view archive) {
  // Both kinds of slash count, so C:\UP\A.ZIP gives A.ZIP.
  const std::size_t slash = archive.find_last_of("/\\");
  return EscapedText(slash == std::string_view::npos ? archive : archive.substr(slash + 1));
}

std::string ProgressTitle(const RunProgress& p) {
  const std::string port = p.machine.empty()
                               ? EscapedText(p.port)
                               : EscapedText(p.machine) + " (" + EscapedText(p.port) + ")";
  std::string title =
      std::string(title_word::kProgram) + " " + port + " " + TitleArchiveName(p.archive);
  // An outcome already reached stays in the title even if the line is lost afterwards.
  const bool ended =
      p.phase == RunPhase::kDone || p.phase == RunPhase::kBreak || p.phase == RunPhase::kNoEndMark;
  if (!p.line_lost.empty() && !ended) {
    title += Words(title_word::kLineLost) + " " + EscapedText(p.line_lost) +
             Words(title_word::kLineLostKey);
  } else {
    title += PhaseText(p);
  }
  if (p.ending) title += Words(title_word::kEnding);
  if (p.echo_mismatches > 0) {
    title +=
        " " + std::to_string(p.echo_mismatches) +
        Words(p.echo_mismatches == 1 ? title_word::kEchoMismatch : title_word::kEchoMismatches);
  }
  return title;
}

std::string_view TransferOf(const RunProgress& p) {
  // Asked before the byte count, so a completed run that sent 0 bytes is completed and not "none".
  if (p.completed) return transfer::kCompleted;
  return p.sent > 0 ? transfer::kBroken : transfer::kNone;
}

namespace {

// The text fields a line too long for its receiver may shorten, in this
// order, as written between their quotes; the others name the run and its
// outcome and are always whole.
enum Shortened : std::size_t {
  kShortArchive,
  kShortPort,
  kShortMachine,
  kShortDevice,
  kShortReason
};
using ShortTexts = std::array<std::string, 5>;

// In the order of Shortened, by which LineWith picks them: a change in one place only would put a
// text under another field's name.
ShortTexts WholeTexts(const RunLogRecord& r) {
  return {QuotedContent(r.archive), QuotedContent(r.port), QuotedContent(r.machine),
          QuotedContent(r.device), QuotedContent(r.reason)};
}

std::string LineWith(const RunLogRecord& r, const ShortTexts& t) {
  using namespace log_field;
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.2fs", static_cast<double>(r.duration_micros) / 1e6);
  const std::string size = r.size < 0 ? "?" : std::to_string(r.size);
  // These texts are already escaped, and perhaps cut, so they only get their quotes; Quoted would
  // escape them twice.
  auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
  // An empty run, machine or reason leaves its field out, while archive, port and device are
  // written even when empty. The status must stay last: ParseCutLogLine takes a line ending in it
  // as whole.
  return r.time + (r.run.empty() ? "" : Field(kRun, Quoted(r.run))) +
         Field(kArchive, quoted(t[kShortArchive])) + Field(kPort, quoted(t[kShortPort])) +
         (r.machine.empty() ? "" : Field(kMachine, quoted(t[kShortMachine]))) +
         Field(kDevice, quoted(t[kShortDevice])) +
         Field(kSent, std::to_string(r.sent) + "/" + size) + ByteFields(r) +
         Field(kDuration, duration) + Field(kEnd, Quoted(r.end)) +
         (r.reason.empty() ? "" : Field(kReason, quoted(t[kShortReason]))) +
         Field(kTransfer, r.transfer) + Field(kStatus, std::to_string(r.status));
}

// Where a written value may be cut: between its escapes and characters,
// never inside one (\xNN, \\, \" or a UTF-8 sequence). From 0 to its size.
std::vector<std::size_t> CutPoints(const std::string& text) {
  // For the text a\x1Bé, of 1, 4 and 2 bytes, the points are 0, 1, 5 and 7.
  std::vector<std::size_t> points{0};
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (c == '\\') {
      length = at + 1 < text.size() && text[at + 1] == 'x' ? 4 : 2;
    } else if (c >= 0xF0) {
      length = 4;
    } else if (c >= 0xE0) {
      length = 3;
    } else if (c >= 0xC0) {
      length = 2;
    }
    // An escape or sequence broken off at the end of the text must not put a point beyond its
    // size.
    at = std::min(text.size(), at + length);
    points.push_back(at);
  }
  return points;
}

std::string LeftOut(std::size_t bytes) {
  // The note takes 12 bytes and the digits, so leaving out a single byte makes a field 12 bytes
  // longer. RunLogTextWithin therefore counts the note in for each length it tries. The number is
  // of bytes as written, escapes included.
  return "\u2026(+" + std::to_string(bytes) + " bytes)";
}

}  // namespace

std::string RunLogText(const RunLogRecord& r) {
  return LineWith(r, WholeTexts(r));
}

std::string RunLogTextWithin(const RunLogRecord& r, std::size_t most) {
  const ShortTexts whole = WholeTexts(r);
  const std::string line = LineWith(r, whole);
  if (line.size() <= most) return line;
  std::size_t fixed = line.size();
  std::size_t longest = 0;
  std::array<std::vector<std::size_t>, 5> points;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // An empty text whose field is left out takes away 0, so what remains is the exact length of
    // the line around the texts.
    fixed -= whole[i].size();
    longest = std::max(longest, whole[i].size());
    points[i] = CutPoints(whole[i]);
  }
  // Each field longer than `keep` is cut to at most that: the largest keep
  // that fits leaves as much of each as the others allow.
  auto kept = [&](std::size_t i, std::size_t keep) {
    // The last cut point not above `keep`: with points 0, 1, 5 and 7, a keep of 4 gives 1. The
    // first point is 0, so there is one to step back to.
    return *(std::upper_bound(points[i].begin(), points[i].end(), keep) - 1);
  };
  // Starts one below the longest text, as keeping that much is the whole line, already found too
  // long.
  for (std::size_t keep = longest; keep-- > 0;) {
    std::size_t size = fixed;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      const std::size_t k = kept(i, keep);
      size += whole[i].size() <= keep ? whole[i].size() : k + LeftOut(whole[i].size() - k).size();
    }
    // At 0 there is nothing more to shorten, so that line is returned even if its fixed fields
    // alone exceed `most`.
    if (size > most && keep > 0) continue;
    ShortTexts texts = whole;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (whole[i].size() <= keep) continue;
      const std::size_t k = kept(i, keep);
      texts[i] = whole[i].substr(0, k) + LeftOut(whole[i].size() - k);
    }
    return LineWith(r, texts);
  }
  // Reached only when all five texts are empty and the loop has nothing to try.
  return line;
}

std::string SignalName(int signal) {
  // The name comes without its SIG, as "TERM"; a signal without a name, such as a real-time one,
  // is written by its number.
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? std::string(run_end::kSignal) + name
                         : "signal " + std::to_string(signal);
}

// Quotes stay bare here, as they do in a value that QuotedValue has read back, so the two forms
// can be compared.
std::string LoggedText(std::string_view text) {
  return EscapedText(text);
}

// The first field of that name counts if there are several. A missing field and an empty one both
// give ""; Has tells them apart.
std::string LogEntry::Field(std::string_view name) const {
  for (const auto& [key, value] : fields)
    if (key == name) return value;
  return {};
}

bool LogEntry::Has(std::string_view name) const {
  for (const auto& field : fields)
    if (field.first == name) return true;
  return false;
}

namespace {

// What kavendo writes holds its escapes only; a line from elsewhere may hold
// raw bytes, escaped here so that no reader of the log shows them raw.
std::string EscapedKeepingEscapes(std::string_view text) {
  std::string escaped;
  for (std::size_t at = 0;;) {
    const std::size_t slash = text.find('\\', at);
    // The pieces between backslashes are escaped on their own, so a backslash already there is not
    // doubled. After the last one, `slash` is npos and substr takes the rest.
    escaped += EscapedText(text.substr(at, slash - at));
    if (slash == std::string_view::npos) return escaped;
    escaped += '\\';
    at = slash + 1;
  }
}

// The line's fields; with `cut`, those up to where it was cut, the last one,
// which the cut may have shortened, ending "…", where a whole line would be
// refused.
std::optional<LogEntry> ParseFields(std::string_view line, bool cut) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  LogEntry entry;
  std::size_t at = line.find(' ');
  entry.time = EscapedKeepingEscapes(line.substr(0, at));
  // A '=' in the first word means that the line begins with a field and has no time in front.
  if (entry.time.empty() || entry.time.find('=') != std::string::npos) return std::nullopt;
  bool last_may_be_cut = false;
  while (at != std::string_view::npos && at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at == line.size()) break;
    const std::size_t equals = line.find('=', at);
    std::string name(line.substr(at, equals - at));
    if (equals == std::string_view::npos || name.empty() || name.find(' ') != std::string::npos) {
      if (!cut) return std::nullopt;
      // The fields kept so far were complete and only the broken piece after them is dropped, so
      // no "…" is added.
      last_may_be_cut = false;
      break;
    }
    std::string value;
    at = equals + 1;
    if (at < line.size() && line[at] == '"') {
      last_may_be_cut = !QuotedValue(line, at, value);
      if (last_may_be_cut && !cut) return std::nullopt;
    } else {
      const std::size_t end = line.find(' ', at);
      value = std::string(line.substr(at, end - at));
      // An unquoted value that runs to the end of the line gives no sign of being complete:
      // sent=12 may have been sent=1200, and a cut line shows it as "12…".
      last_may_be_cut = end == std::string_view::npos;
      at = end;
    }
    entry.fields.emplace_back(EscapedKeepingEscapes(name), EscapedKeepingEscapes(value));
    if (last_may_be_cut) break;
  }
  if (entry.fields.empty()) return std::nullopt;
  if (cut && last_may_be_cut) entry.fields.back().second += "\u2026";
  return entry;
}

}  // namespace

std::optional<LogEntry> ParseLogLine(std::string_view line) {
  return ParseFields(line, false);
}

std::optional<LogEntry> ParseCutLogLine(std::string_view line) {
  const std::optional<LogEntry> whole = ParseFields(line, false);
  // LineWith writes the status last, so a line that parses strictly and ends in one was not cut
  // and is refused here.
  if (whole && whole->fields.back().first == log_field::kStatus &&
      !whole->fields.back().second.empty())
    return std::nullopt;
  std::optional<LogEntry> entry = ParseFields(line, true);
  if (!entry) return std::nullopt;
  // Lenient parsing accepts nearly any line with a '=' in it; the first field must therefore be
  // one that LineWith can begin with.
  const std::string& first = entry->fields.front().first;
  if (first != log_field::kRun && first != log_field::kArchive) return std::nullopt;
  return entry;
}

// Of the fields LineWith writes, the reason, the digest and the echo mismatch fields are not in
// this list.
bool IsCommonField(std::string_view name) {
  using namespace log_field;
  for (std::string_view common :
       {kRun, kArchive, kPort, kDevice, kMachine, kSent, kDuration, kEnd, kTransfer, kStatus})
    if (name == common) return true;
  return false;
}

}  // namespace pc
