// Every text field of the log line holds whatever the operator, the settings
// or the line gave it: a quote, a backslash, a blank or an equals sign in one
// field leaves every other field, and the run itself, for its readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "pc/record/run_format.h"
#include "record/shop_log.h"

namespace pc {
namespace {

constexpr const char* kAwkward = "a\"b\\c d=e";

RunLogRecord Completed() {
  RunLogRecord r;
  r.time = "2026-12-22T10:04:05+01:00";
  r.run = "7-9c1f0e22a4b3d871";
  r.archive = "demo.640";
  r.port = "COM2:";
  r.machine = "mill-3";
  r.device = "/dev/ttyUSB0";
  r.sent = 3;
  r.size = 3;
  r.end = std::string(run_end::kCompleted);
  r.transfer = transfer::kCompleted;
  return r;
}

TEST(LogTextFieldsTest, EachTextFieldWithAQuoteABackslashABlankAndEqualsReadsBack) {
  using namespace log_field;
  const struct {
    std::string_view field;
    std::string RunLogRecord::*member;
  } rows[] = {
      {kRun, &RunLogRecord::run},       {kArchive, &RunLogRecord::archive},
      {kPort, &RunLogRecord::port},     {kMachine, &RunLogRecord::machine},
      {kDevice, &RunLogRecord::device}, {kEnd, &RunLogRecord::end},
      {kReason, &RunLogRecord::reason},
  };
  for (const auto& row : rows) {
    RunLogRecord r = Completed();
    r.*row.member = kAwkward;
    const std::string text = RunLogText(r);
    const std::optional<LogEntry> entry = ParseLogLine(text);
    ASSERT_TRUE(entry) << row.field << ": " << text;
    EXPECT_EQ(entry->Field(row.field), LoggedText(kAwkward)) << text;
    // The fields after it are still themselves.
    EXPECT_EQ(entry->Field(kSent), "3/3") << text;
    EXPECT_EQ(entry->Field(kStatus), "0") << text;
    EXPECT_EQ(entry->Field(kTransfer), "completed") << text;
    const std::size_t named =
        std::count_if(entry->fields.begin(), entry->fields.end(),
                      [&](const auto& field) { return field.first == row.field; });
    EXPECT_EQ(named, 1u) << text;

    // The fleet's summary finds the run, and it completed.
    if (row.field == kEnd) continue;
    const std::vector<fleet::SummaryRow> found = fleet::RowsOfLog(text + "\n", {});
    ASSERT_EQ(found.size(), 1u) << text;
    EXPECT_TRUE(fleet::Completed(found[0])) << text;
    EXPECT_EQ(found[0].archive, LoggedText(r.archive)) << text;
    EXPECT_EQ(found[0].machine, LoggedText(r.machine)) << text;
  }
}

// What `kavendo demo.640 '"com2:'` logs: the port as typed, the run found.
TEST(LogTextFieldsTest, APortNameErrorWithAQuoteIsStillARunOfTheSummary) {
  RunLogRecord r = Completed();
  r.port = "\"com2:";
  r.machine.clear();
  r.device.clear();
  r.sent = 0;
  r.size = -1;
  r.end = std::string(run_end::kPortNameError);
  r.transfer = transfer::kNone;
  r.status = 1;
  const std::string text = RunLogText(r);
  EXPECT_NE(text.find(" port=\"\\\"com2:\" "), std::string::npos) << text;
  const std::vector<fleet::SummaryRow> found = fleet::RowsOfLog(text + "\n", {});
  ASSERT_EQ(found.size(), 1u) << text;
  EXPECT_EQ(found[0].end, "port name error");
}

}  // namespace
}  // namespace pc
