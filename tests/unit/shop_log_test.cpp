/*
 * Checks the path from raw log text to the printed summary: recognising a system log line and
 * stripping its prefix, reading a time limit, filtering runs into rows, and rendering rows as a
 * table with an overall status. The early tests call the parsing helpers directly, and the later
 * ones feed whole multi-line logs through RowsOfLog or ReadLog and then SummaryTable. Log texts
 * and expected results are literals here, so a change in column layout or escaping shows up as a
 * failed comparison.
 */
#include "record/shop_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scoped_env.h"

namespace fleet {
namespace {

constexpr char kRun[] =
    R"(2026-12-31T09:04:05+01:00 archive="demo.640" port=COM2: end="completed")";

TEST(ShopLogTest, TakesKavendosLinesFromEachFormAndNothingElse) {
  struct Case {
    std::string line;
    const char* host;  // nullptr: not one of kavendo's
  };
  // A std::string, because the literals below can't be joined to a char array with +.
  const std::string run = kRun;
  // Every prefix form carries the same message, so only the prefix decides. The tag must be
  // kavendo exactly, with nothing or a numeric id in brackets after it: kavendo-fleet and
  // kavendo[x] both fail. "Mar  5" has two spaces because that form pads the day to two places.
  const Case cases[] = {
      {"2026-12-31T09:04:05.108150+01:00 station-a kavendo[4242]: " + run, "station-a"},
      {"2026-12-31T08:04:05Z station-a kavendo: " + run, "station-a"},
      {"Dec 31 09:04:05 mill-pc kavendo[7]: " + run, "mill-pc"},
      {"Mar  5 23:00:00 mill-pc kavendo[7]: " + run, "mill-pc"},
      // journalctl -o short-iso
      {"2026-12-31T09:04:05+0100 station-b kavendo[4242]: " + run, "station-b"},
      // A plain run log's line, and other programs' or tags' lines.
      {run, nullptr},
      {"Dec 31 09:04:05 mill-pc sshd[7]: " + run, nullptr},
      {"Dec 31 09:04:05 mill-pc kavendo-fleet[7]: " + run, nullptr},
      {"Dec 31 09:04:05 mill-pc kavendo[x]: " + run, nullptr},
      {"Dec 31 9:04 mill-pc kavendo: " + run, nullptr},
      {"", nullptr},
      {"Dec 31 09:04:05 mill-pc", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<SystemLogLine> got = FromSystemLog(c.line);
    if (c.host == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.line;
      continue;
    }
    // ASSERT, since the next lines dereference the optional; a failure here ends the whole test,
    // not just this case.
    ASSERT_TRUE(got.has_value()) << c.line;
    EXPECT_EQ(got->host, c.host) << c.line;
    EXPECT_EQ(got->message, run) << c.line;
  }
}

TEST(ShopLogTest, SinceTakesADayOrAnRfc3339Time) {
  // All four name one instant: 09:04:05+01:00 and 03:04:05-05:00 are both 08:04:05 UTC, and the
  // half second is dropped. That is 29045 seconds after the day's midnight, 1798675200, which the
  // bare date below must give.
  EXPECT_EQ(SinceSeconds("2026-12-31T09:04:05+01:00"), 1798704245);
  EXPECT_EQ(SinceSeconds("2026-12-31T08:04:05Z"), 1798704245);
  EXPECT_EQ(SinceSeconds("2026-12-31T08:04:05.5Z"), 1798704245);
  EXPECT_EQ(SinceSeconds("2026-12-31T03:04:05-05:00"), 1798704245);
  {
    ktest::ScopedEnv env;
    env.Set("TZ", "UTC");
    // A bare day starts at local midnight, so the zone is pinned to UTC. The C library may keep
    // its old zone until tzset, hence this call and another once `env` is out of scope.
    tzset();
    EXPECT_EQ(SinceSeconds("2026-12-31"), 1798675200);
  }
  tzset();
  // A time needs a full offset, and a day needs two digits. A wrong value gives nullopt rather
  // than 0, which would be a valid time.
  for (const char* wrong : {"", "yesterday", "2026-13-01", "2026-12-31T09:04:05", "2026-12-3",
                            "2026-12-31T09:04:05+1", "31.12.2026"})
    EXPECT_EQ(SinceSeconds(wrong), std::nullopt) << wrong;
}

// Months of two stations' runs, narrowed to what was asked; the status counts
// only the rows shown.
TEST(ShopLogTest, ASummaryNarrowsByMachineAndTimeAndNamesTheStations) {
  // Three runs in three prefix forms, of which only a.640 ended badly. The sshd line among them
  // must give no row.
  const std::string text =
      "Dec 30 22:00:00 station-a kavendo[1]: 2026-12-30T22:00:00+00:00 archive=\"a.640\" "
      "port=COM2: machine=\"mill-3\" device=\"/dev/ttyUSB0\" sent=3/3 duration=1.00s "
      "end=\"break\" status=1\n"
      "Dec 31 09:00:00 station-a sshd[9]: Accepted publickey for root\n"
      "2026-12-31T09:04:05.1+00:00 station-b kavendo[2]: 2026-12-31T09:04:05+00:00 "
      "archive=\"b.640\" port=COM1: machine=\"drill-9\" device=\"/dev/ttyUSB1\" sent=3/3 "
      "duration=1.00s end=\"completed\" status=0\n"
      "2026-12-31T10:00:00+00:00 station-a kavendo: 2026-12-31T10:00:00+00:00 "
      "archive=\"c.640\" port=COM2: machine=\"mill-3\" device=\"/dev/ttyUSB0\" sent=3/3 "
      "duration=1.00s end=\"completed\" status=0\n";
  struct Case {
    SummaryFilter filter;
    std::vector<std::string> archives;
    int status;
  };
  // An empty machine name or time sets no limit. The status is 1 if a shown row failed, so
  // dropping a.640 by time turns it to 0, and also 1 when nothing matches, as for mill-4.
  const Case cases[] = {
      {{}, {"a.640", "b.640", "c.640"}, 1},
      {{"mill-3", {}}, {"a.640", "c.640"}, 1},
      {{"drill-9", {}}, {"b.640"}, 0},
      {{"", SinceSeconds("2026-12-31T00:00:00Z")}, {"b.640", "c.640"}, 0},
      {{"mill-3", SinceSeconds("2026-12-31T09:30:00Z")}, {"c.640"}, 0},
      {{"mill-4", {}}, {}, 1},
  };
  for (const Case& c : cases) {
    const std::vector<SummaryRow> rows = RowsOfLog(text, c.filter);
    std::vector<std::string> archives;
    for (const SummaryRow& row : rows) archives.push_back(row.archive);
    EXPECT_EQ(archives, c.archives) << c.filter.machine;
    EXPECT_EQ(SummaryStatus(rows), c.status) << c.filter.machine;
  }
  const LogRows all = ReadLog(text, {});
  const std::string both = SummaryTable(all.rows, 0, all.several_hosts);
  EXPECT_TRUE(both.starts_with("#  host       when                 machine")) << both;
  EXPECT_NE(both.find("2  station-b  2026-12-31 09:04:05  drill-9"), std::string::npos) << both;
  // Narrowed to one station's runs, the file still holds two: the host stays.
  const LogRows mill = ReadLog(text, {"mill-3", {}});
  const std::string one = SummaryTable(mill.rows, 0, mill.several_hosts);
  EXPECT_TRUE(one.starts_with("#  host       when")) << one;
}

// A log written by hand or by someone else may hold raw bytes: they reach the
// terminal escaped, as kavendo's own escapes do, and those are kept as written.
TEST(ShopLogTest, RawBytesInALogAreShownEscapedAndKavendosEscapesKept) {
  // Raw control bytes sit in an archive name, a host, a value and a key, while "b\\x1B" is an
  // escape already spelled out as text. The first line has no system log prefix, so both kinds of
  // line are read from one text. When editing, note that \x takes every hex digit that follows it.
  const std::string text =
      "2026-12-31T10:00:00+00:00 archive=\"a\x1b]0;x\a.640\" port=COM2: device=\"/dev/x\" "
      "sent=3/3 duration=1.00s end=\"completed\" status=0\n"
      "Dec 31 10:00:00 ho\x1bst kavendo: 2026-12-31T10:00:00+00:00 archive=\"b\\x1B.640\" "
      "port=COM2: device=\"/dev/x\" sent=3/3 duration=1.00s end=\"c\x07\" w\x08x=1 status=0\n";
  const std::string table = SummaryTable(RowsOfLog(text, {}));
  // Newlines are exempt because they end the table's rows.
  for (const char c : table) EXPECT_FALSE(c != '\n' && (c < 0x20 || c == 0x7f)) << table;
  EXPECT_NE(table.find("a\\x1B]0;x\\x07.640"), std::string::npos) << table;
  // Escaping the backslash again would break this match, so text that is already escaped must pass
  // through unchanged.
  EXPECT_NE(table.find("b\\x1B.640"), std::string::npos) << table;
  EXPECT_NE(table.find("ho\\x1Bst"), std::string::npos) << table;
  EXPECT_NE(table.find("w\\x08x=1"), std::string::npos) << table;
}

}  // namespace
}  // namespace fleet
