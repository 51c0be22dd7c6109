// The log line as kavendo writes it and as a reader (the fleet) gets it back:
// every field of every kind of run comes back as written, in its escaped form.
#include "pc/record/run_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/record/run_record.h"
#include "scoped_env.h"

namespace pc {
namespace {

// Every record gets the same times, names and sizes, and only the end, the transfer word and the
// status vary. The duration of 6310000 µs is fixed because EveryRunReadsBackAsWritten expects
// "6.31s" for every row.
RunLogRecord Run(std::string end, std::string_view transfer, int status) {
  RunLogRecord r;
  r.time = "2026-12-22T10:04:05+01:00";
  r.archive = "jobs/demo.640";
  r.port = "COM2:";
  r.device = "/dev/ttyUSB0";
  r.sent = 2900;
  r.size = 2900;
  r.duration_micros = 6310000;
  r.end = std::move(end);
  r.transfer = transfer;
  r.status = status;
  return r;
}

struct Row {
  const char* what;
  RunLogRecord record;
};

// The rows between them fill each field that only some runs have, one case at a time, so a failure
// names the field's own row.
std::vector<Row> Runs() {
  std::vector<Row> rows;
  rows.push_back({"completed", Run("completed", transfer::kCompleted, 0)});
  for (const std::string_view end :
       {run_end::kArchiveNotOpened, run_end::kLineNotOpened, run_end::kPortNameError,
        run_end::kUsage, run_end::kBackground}) {
    // These runs end before a byte is sent. A size of -1 stands for an unknown total, so the sent
    // field must read "0/?".
    RunLogRecord r = Run(std::string(end), transfer::kNone, 1);
    r.sent = 0;
    r.size = -1;
    // The label points at the constant's own characters, not into r, which is gone after this
    // pass. As a const char* it needs a terminating NUL, which a string_view does not promise by
    // itself.
    rows.push_back({end.data(), r});
  }
  rows.push_back({"ctrl-c", Run("ctrl-c", transfer::kBroken, 255)});
  rows.push_back({"break", Run("break", transfer::kBroken, 1)});
  RunLogRecord lost = Run("line lost", transfer::kBroken, 1);
  lost.reason = "Remote end \"closed\" connection";
  rows.push_back({"line lost, with its reason", lost});
  rows.push_back({"no end mark", Run("no end mark", transfer::kBroken, 1)});
  rows.push_back({"ended", Run("ended", transfer::kNone, 0)});
  rows.push_back({"run-time error", Run("run-time error 100", transfer::kNone, 100)});
  // The status is 128 plus the signal's number, and SIGHUP is 1, hence 129, although the transfer
  // itself was completed.
  rows.push_back({"a hang-up at the info viewer", Run("SIGHUP", transfer::kCompleted, 129)});
  RunLogRecord named = Run("completed", transfer::kCompleted, 0);
  named.machine = "mill-3";
  named.run = "7-9c1f0e22a4b3d871";
  rows.push_back({"a named machine and a run id", named});
  RunLogRecord odd_id = Run("completed", transfer::kCompleted, 0);
  odd_id.run = "a\\b=c,d";
  rows.push_back({"a run id with a backslash and an equals sign", odd_id});
  RunLogRecord echoes = Run("completed", transfer::kCompleted, 0);
  echoes.sha256 = std::string(64, 'e');
  // These four values stand again as literals in the test's mismatch branch (2, 17, 0x41, 0x61),
  // so a change here needs the same change there.
  echoes.echo_mismatches = 2;
  echoes.mismatch_at = 17;
  echoes.mismatch_sent = 0x41;
  echoes.mismatch_echo = 0x61;
  rows.push_back({"echo mismatches", echoes});
  RunLogRecord long_device = Run("completed", transfer::kCompleted, 0);
  // 18 characters of folder, 400 of x, 7 for the blank and the quoted word, and the ESC make 426,
  // so a writer that cuts at 300 fails here.
  long_device.device = "/dev/serial/by-id/" + std::string(400, 'x') + " \"port\"\x1b";
  rows.push_back({"a device path over 300 characters, a quote and ESC in it", long_device});
  RunLogRecord outside = Run("completed", transfer::kCompleted, 0);
  outside.archive = "lot \"a\" \\ b\x07\xff.640";
  outside.port = "COM2";
  rows.push_back({"an archive with quotes, a backslash and bytes escaped", outside});
  return rows;
}

// Each record goes through RunLogText and ParseLogLine, and the fields are compared with
// LoggedText of the original, since the reader hands back the escaped form and not the raw bytes.
TEST(RunLogFormatTest, EveryRunReadsBackAsWritten) {
  using namespace log_field;
  for (const Row& row : Runs()) {
    const RunLogRecord& r = row.record;
    const std::string text = RunLogText(r);
    EXPECT_EQ(text.find('\n'), std::string::npos) << row.what;
    // The text has no line end of its own, so the one a log file would hold is added, and the
    // reader has to accept it.
    const std::optional<LogEntry> entry = ParseLogLine(text + "\n");
    ASSERT_TRUE(entry) << row.what << ": " << text;
    EXPECT_EQ(entry->time, r.time) << row.what;
    const std::string size = r.size < 0 ? "?" : std::to_string(r.size);
    const std::vector<std::pair<std::string_view, std::string>> want = {
        {kArchive, LoggedText(r.archive)},
        {kPort, LoggedText(r.port)},
        {kDevice, LoggedText(r.device)},
        {kSent, std::to_string(r.sent) + "/" + size},
        {kDuration, "6.31s"},
        {kEnd, LoggedText(r.end)},
        {kTransfer, std::string(r.transfer)},
        {kStatus, std::to_string(r.status)},
    };
    for (const auto& [name, value] : want) EXPECT_EQ(entry->Field(name), value) << row.what;
    // Fields a run has only sometimes are there exactly when it has them.
    const std::vector<std::pair<std::string_view, std::string>> sometimes = {
        {kRun, LoggedText(r.run)},
        {kMachine, LoggedText(r.machine)},
        {kReason, LoggedText(r.reason)},
        {kSha256, r.sha256},
    };
    for (const auto& [name, value] : sometimes) {
      EXPECT_EQ(entry->Has(name), !value.empty()) << row.what << ": " << name;
      // For a field the run lacks the wanted value is empty, so this also holds Field to returning
      // an empty string for a name that is not there.
      EXPECT_EQ(entry->Field(name), value) << row.what << ": " << name;
    }
    if (r.echo_mismatches > 0) {
      EXPECT_EQ(entry->Field(kEchoMismatches), "2") << row.what;
      EXPECT_EQ(entry->Field(kMismatchAt), "17") << row.what;
      EXPECT_EQ(entry->Field(kMismatchSent), "0x41") << row.what;
      EXPECT_EQ(entry->Field(kMismatchEcho), "0x61") << row.what;
    } else {
      // An absent field reads as empty, so "0" shows that the count is written even when no echo
      // was wrong. Only the details of the first mismatch are left out.
      EXPECT_EQ(entry->Field(kEchoMismatches), "0") << row.what;
      EXPECT_FALSE(entry->Has(kMismatchAt)) << row.what;
    }
    // Nothing that would act on a terminal is in the line itself.
    for (const char c : text) EXPECT_FALSE(c >= 0 && c < ' ') << row.what;
  }
}

// The run's own line, as the record writes it from the settings: the whole
// device, however long, and the run id the environment gave.
TEST(RunLogFormatTest, TheRunsOwnLineCarriesItsWholeDeviceAndItsId) {
  ktest::ScopedEnv env;
  const std::string device = "/dev/serial/by-id/usb-" + std::string(320, 'z') + "-port0";
  env.Set("KAVENDO_COM3", device);
  env.Set("KAVENDO_RUN_ID", "3-00ff12ab");
  // The colon matters: a port noted as "COM2" without one is logged with an empty device, so this
  // test would have no path to compare.
  NoteRunNames("a.640", "COM3:");
  std::optional<LogEntry> entry = ParseLogLine(RunLogLine(0, 0, 0));
  ASSERT_TRUE(entry);
  // The path of 22 + 320 + 6 = 348 characters holds nothing that needs escaping, so it can be
  // compared without LoggedText.
  EXPECT_EQ(entry->Field(log_field::kDevice), device);
  EXPECT_EQ(entry->Field(log_field::kRun), "3-00ff12ab");

  // Taking the variable away is enough for the next line to drop the field; the run's names need
  // not be noted again.
  env.Unset("KAVENDO_RUN_ID");
  entry = ParseLogLine(RunLogLine(0, 0, 0));
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->Has(log_field::kRun)) << "a plain run logs no run field";
}

// In turn: nothing, blanks only, fields with no time before them, a quote left open, words without
// an equals sign after the time, and a first word with no field after it.
TEST(RunLogFormatTest, ALineThatIsNotARunsIsNotRead) {
  for (const char* bad : {"", "   ", "archive=\"x\" end=\"completed\"", "t archive=\"open",
                          "t no equals here", "just-a-word"})
    EXPECT_FALSE(ParseLogLine(bad)) << bad;
}

}  // namespace
}  // namespace pc
