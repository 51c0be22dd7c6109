// The line kavendo sends to the system log fits in what every receiver takes;
// a line cut short by someone else is still a run of the summary, marked cut.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pc/record/run_format.h"
#include "pc/record/system_log.h"
#include "record/shop_log.h"

namespace pc {
namespace {

RunLogRecord Completed() {
  RunLogRecord r;
  r.time = "2026-12-22T10:04:05+01:00";
  r.run = "7-" + std::string(62, 'f');
  r.archive = "lot/demo.640";
  r.port = "COM2:";
  r.machine = "mill-3";
  r.device = "/dev/ttyUSB0";
  r.sent = 2900;
  r.size = 2900;
  r.sha256 = std::string(64, 'e');
  r.echo_mismatches = 2;
  r.mismatch_at = 17;
  r.mismatch_sent = 0x41;
  r.mismatch_echo = 0x61;
  r.duration_micros = 6310000;
  r.end = "completed";
  r.transfer = transfer::kCompleted;
  return r;
}

// "…(+N bytes)" at the end of `value`: N, and the value before it.
std::optional<std::size_t> LeftOut(const std::string& value, std::string& kept) {
  const std::string mark = "\u2026(+";
  const std::size_t at = value.rfind(mark);
  if (at == std::string::npos || !value.ends_with(" bytes)")) return std::nullopt;
  kept = value.substr(0, at);
  return std::stoul(value.substr(at + mark.size()));
}

// Whether `text` ends inside one of the log's escapes (\xNN, \\) or inside a
// UTF-8 character.
bool EndsInsideAnEscape(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '\\') {
      ++at;
    } else {
      at += at + 1 < text.size() && text[at + 1] == 'x' ? 4 : 2;
    }
  }
  if (at > text.size()) return true;
  std::size_t tail = 0;
  while (tail < text.size() && tail < 4 &&
         (static_cast<unsigned char>(text[text.size() - 1 - tail]) & 0xC0) == 0x80)
    ++tail;
  if (tail == 0) return false;
  if (tail == text.size()) return true;
  const auto lead = static_cast<unsigned char>(text[text.size() - 1 - tail]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  return tail + 1 != length;
}

TEST(SystemLogSizeTest, ALongLineIsShortenedInItsLongFieldsAndKeepsWhatNamesTheRun) {
  using namespace log_field;
  std::string control_bytes;
  for (int i = 0; i < 3000; ++i) control_bytes += static_cast<char>(1 + i % 30);
  const struct {
    const char* what;
    std::string RunLogRecord::*member;
    std::string value;
  } cases[] = {
      {"a device of escaped bytes (14 KB of line)", &RunLogRecord::device,
       "/dev/serial/by-id/" + control_bytes + "-port0"},
      {"an archive of UTF-8 and backslashes", &RunLogRecord::archive,
       [] {
         std::string s;
         for (int i = 0; i < 900; ++i) s += i % 3 == 0 ? "\\" : "\u00e9\u20ac";
         return s;
       }()},
      {"a reason of a line lost", &RunLogRecord::reason, std::string(5000, 'r')},
      {"a machine's name", &RunLogRecord::machine, std::string(3000, 'm')},
      {"a port as typed", &RunLogRecord::port, std::string(2500, 'p') + "\x7f"},
  };
  for (const std::size_t most : {kMostDatagramBytes - 40, std::size_t{700}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", in " + std::to_string(most));
      RunLogRecord r = Completed();
      r.*c.member = c.value;
      // And a second long one beside it: both give up some.
      if (c.member != &RunLogRecord::device) r.device = "/dev/" + std::string(1500, 'd');
      const std::string whole = RunLogText(r);
      const std::string text = RunLogTextWithin(r, most);
      ASSERT_GT(whole.size(), most);
      EXPECT_LE(text.size(), most);
      const std::optional<LogEntry> full = ParseLogLine(whole);
      const std::optional<LogEntry> shortened = ParseLogLine(text);
      ASSERT_TRUE(full && shortened) << text;
      EXPECT_EQ(shortened->time, full->time);
      for (std::string_view always : {kRun, kSha256, kEnd, kTransfer, kStatus, kSent, kDuration,
                                      kEchoMismatches, kMismatchAt})
        EXPECT_EQ(shortened->Field(always), full->Field(always)) << always;
      int cut = 0;
      for (std::string_view name : {kArchive, kPort, kMachine, kDevice, kReason}) {
        const std::string was = full->Field(name);
        const std::string now = shortened->Field(name);
        if (now == was) continue;
        ++cut;
        std::string kept;
        const std::optional<std::size_t> left_out = LeftOut(now, kept);
        ASSERT_TRUE(left_out) << name << ": " << now;
        EXPECT_TRUE(was.starts_with(kept)) << name;
        EXPECT_EQ(kept.size() + *left_out, was.size()) << name;
        EXPECT_FALSE(EndsInsideAnEscape(kept)) << name << ": " << kept;
      }
      EXPECT_EQ(cut, c.member == &RunLogRecord::device ? 1 : 2) << text;
      // The fleet reads it as the run it is.
      const std::vector<fleet::SummaryRow> rows = fleet::RowsOfLog(text + "\n", {});
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_TRUE(fleet::Completed(rows[0]));
    }
  }
  // A line that fits goes as the file log has it.
  const RunLogRecord plain = Completed();
  EXPECT_EQ(RunLogTextWithin(plain, kMostDatagramBytes), RunLogText(plain));
}

// Wherever a log server cut the line before its status, the summary lists the
// run as cut: never dropped, never counted as completed.
TEST(SystemLogSizeTest, ALineCutBeforeItsStatusIsListedAsCut) {
  RunLogRecord r = Completed();
  r.reason.clear();
  r.device = "/dev/serial/by-id/usb-\x01\x02-\"port\" 0";
  const std::string line = RunLogText(r);
  const std::string head = "Dec 31 09:04:05 station-a kavendo[42]: ";
  const std::size_t first = line.find(" archive=") + 2;
  for (const std::string& before : {std::string(), head}) {
    for (std::size_t size = first; size <= line.size(); ++size) {
      const std::string text = before + line.substr(0, size);
      const std::vector<fleet::SummaryRow> rows = fleet::RowsOfLog(text + "\n", {});
      ASSERT_EQ(rows.size(), 1u) << text;
      if (size == line.size()) {
        EXPECT_TRUE(fleet::Completed(rows[0])) << text;
        continue;
      }
      EXPECT_EQ(rows[0].end, fleet::kLineCut) << text;
      EXPECT_FALSE(fleet::Completed(rows[0])) << text;
      EXPECT_EQ(rows[0].host, before.empty() ? "" : "station-a") << text;
    }
  }
  // Only a line that starts as a run's is one.
  for (const char* other : {"2026-12-22T10:04:05+01:00 colour=\"red",
                            "Dec 31 09:04:05 pc cron[9]: "
                            "archive=\"x"})
    EXPECT_TRUE(fleet::RowsOfLog(std::string(other) + "\n", {}).empty()) << other;
}

}  // namespace
}  // namespace pc
