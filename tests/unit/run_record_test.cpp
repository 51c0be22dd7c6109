#include "pc/record/run_record.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <deque>
#include <string>

#include "pc/clock.h"
#include "pc/record/archive_digest.h"
#include "pc/uart/uart.h"
#include "scoped_env.h"

namespace pc {
namespace {

// A line that takes every byte and gives back what the test queued.
struct ScriptedLine : UartHost {
  std::deque<std::uint8_t> incoming;
  bool Present() override { return true; }
  void Send(std::uint8_t) override {}
  bool TryReceive(std::uint8_t& byte, std::uint8_t& errors) override {
    errors = 0;
    if (incoming.empty()) return false;
    byte = incoming.front();
    incoming.pop_front();
    return true;
  }
  std::uint8_t TransmitterStatus() override { return kLsrTxIdle; }
  void SetModemLines(bool, bool) override {}
  void ApplyLineSettings(const LineSettings&) override {}
  bool Wait(bool, std::int64_t) override { return false; }
};

// 2970 bytes at 9600 baud, ten bits a frame: each byte and its echo take 2.08 ms.
RunProgress Progress(RunPhase phase, std::int64_t sent, std::int64_t micros,
                     std::int64_t size = 2970) {
  RunProgress p;
  p.archive = "C:\\jobs\\demo.640";
  p.port = "COM2:";
  p.phase = phase;
  p.size = size;
  p.sent = sent;
  p.sending_micros = micros;
  return p;
}

TEST(ProgressTitleTest, SaysThePhaseAndHowFar) {
  struct Case {
    const char* what;
    RunProgress progress;
    const char* title;
  };
  const auto mismatched = [](RunPhase phase, std::int64_t count) {
    RunProgress p = Progress(phase, 1248, 2700000);
    p.echo_mismatches = count;
    return p;
  };
  const auto lost = [](RunPhase phase, const char* reason = "Input/output error") {
    RunProgress p = Progress(phase, 1248, 2700000);
    p.line_lost = reason;
    return p;
  };
  RunProgress escaped = Progress(RunPhase::kWaitingForDevice, 0, 0);
  escaped.archive = "jobs/a\x1b]0;x\a\xff.640";
  RunProgress named = Progress(RunPhase::kSending, 1248, 2700000);
  named.machine = "mill-3";
  RunProgress ending = mismatched(RunPhase::kDone, 7);
  ending.ending = true;
  const Case cases[] = {
      {"starting", Progress(RunPhase::kStarting, 0, 0), "kavendo COM2: demo.640"},
      {"waiting", Progress(RunPhase::kWaitingForDevice, 0, 0),
       "kavendo COM2: demo.640 waiting for the device"},
      {"nothing sent yet", Progress(RunPhase::kSending, 0, 0),
       "kavendo COM2: demo.640 0% 0.0/2.9 KB 0:07 left"},
      {"sending", Progress(RunPhase::kSending, 1248, 2700000),
       "kavendo COM2: demo.640 42% 1.2/2.9 KB 462 B/s 0:04 left"},
      {"fast line", Progress(RunPhase::kSending, 3072, 2000000, 30720),
       "kavendo COM2: demo.640 10% 3.0/30.0 KB 1.5 KB/s 0:58 left"},
      {"an empty file", Progress(RunPhase::kSending, 0, 0, 0),
       "kavendo COM2: demo.640 0.0/0.0 KB 0:00 left"},
      {"size unknown", Progress(RunPhase::kSending, 1248, 2700000, -1),
       "kavendo COM2: demo.640 1.2 KB 462 B/s"},
      {"a named machine", named,
       "kavendo mill-3 (COM2:) demo.640 42% 1.2/2.9 KB 462 B/s 0:04 left"},
      {"file grew", Progress(RunPhase::kSending, 4000, 8000000),
       "kavendo COM2: demo.640 100% 3.9/2.9 KB 500 B/s 0:00 left"},
      {"closing", Progress(RunPhase::kClosing, 2970, 6000000),
       "kavendo COM2: demo.640 closing handshake 2.9/2.9 KB"},
      {"done", Progress(RunPhase::kDone, 2970, 6000000), "kavendo COM2: demo.640 done 2.9 KB"},
      {"break", Progress(RunPhase::kBreak, 1248, 2700000),
       "kavendo COM2: demo.640 break at 1.2/2.9 KB"},
      {"no end mark", Progress(RunPhase::kNoEndMark, 2970, 6000000, 2970),
       "kavendo COM2: demo.640 no end mark (EOT) after 2.9/2.9 KB"},
      {"control bytes and bytes that are not UTF-8 in the name", escaped,
       "kavendo COM2: a\\x1B]0;x\\x07\\xFF.640 waiting for the device"},
      {"one echo wrong", mismatched(RunPhase::kSending, 1),
       "kavendo COM2: demo.640 42% 1.2/2.9 KB 462 B/s 0:04 left 1 echo mismatch"},
      {"echoes wrong at the end", mismatched(RunPhase::kDone, 7),
       "kavendo COM2: demo.640 done 1.2 KB 7 echo mismatches"},
      {"the closing text", ending, "kavendo COM2: demo.640 done 1.2 KB ending 7 echo mismatches"},
      {"line lost while sending", lost(RunPhase::kSending),
       "kavendo COM2: demo.640 line lost: Input/output error \u2014 a key breaks the run"},
      {"line lost in the start handshake, reason escaped",
       lost(RunPhase::kWaitingForDevice, "gone\x1b[2J"),
       "kavendo COM2: demo.640 line lost: gone\\x1B[2J \u2014 a key breaks the run"},
      {"the break after a lost line", lost(RunPhase::kBreak),
       "kavendo COM2: demo.640 break at 1.2/2.9 KB"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressTitle(c.progress), c.title) << c.what;
}

// A path is outside text: quoted so that neither a quote nor a control byte in
// it can end its field or act on whoever reads the log.
TEST(RunLogLineTest, QuotesAndEscapesThePathAndNamesTheSignal) {
  ktest::ScopedEnv env;
  env.Set("TZ", "UTC");
  env.Set("KAVENDO_COM2", "/dev/ttyUSB0");
  tzset();
  NoteRunNames("jobs/a \"b\"\x1b.640", "COM2:");
  const std::string line = RunLogLine(86400 + 3661, 0, SIGTERM);
  EXPECT_EQ(
      line.rfind("1970-01-02T01:01:01+00:00 archive=\"jobs/a \\\"b\\\"\\x1B.640\" port=\"COM2:\" "
                 "device=\"/dev/ttyUSB0\" sent=",
                 0),
      0u)
      << line;
  // The transfer field tells of bytes an earlier test of this process may have sent.
  EXPECT_NE(line.find(" end=\"SIGTERM\" transfer="), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(" status=143")) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);

  // A named port's machine stands beside the port; only a system port name has one.
  env.Set("KAVENDO_COM2_NAME", "mill-3");
  NoteRunNames("a.640", "COM2:");
  EXPECT_NE(RunLogLine(0, 0, 0).find(" port=\"COM2:\" machine=\"mill-3\" device=\"/dev/ttyUSB0\" "),
            std::string::npos)
      << RunLogLine(0, 0, 0);
  NoteRunNames("a.640", "COM2");
  EXPECT_NE(RunLogLine(0, 0, 0).find(" port=\"COM2\" device=\"\" "), std::string::npos)
      << RunLogLine(0, 0, 0);
  env.Unset("TZ");
  tzset();
}

// The log and the trace header write the offset from UTC in one form, hours and
// minutes with a colon, on either side of UTC.
TEST(RunLogLineTest, TheTimeCarriesItsOffsetFromUtc) {
  ktest::ScopedEnv env;
  const struct {
    const char* tz;
    const char* want;
  } rows[] = {
      {"UTC", "1970-01-02T01:01:01+00:00"},
      {"IST-5:30", "1970-01-02T06:31:01+05:30"},
      {"NST3:30", "1970-01-01T21:31:01-03:30"},
  };
  for (const auto& row : rows) {
    env.Set("TZ", row.tz);
    tzset();
    EXPECT_EQ(IsoLocalTime(86400 + 3661), row.want) << row.tz;
  }
  env.Unset("TZ");
  tzset();
}

// The title's time left is reckoned from the speed and frame the UART set up,
// which it tells the record once the run has started.
TEST(RunRecordTest, HearsTheLineSpeedTheUartSetsUp) {
  ScriptedLine line;
  Uart uart;
  uart.host = &line;
  UartReset(uart);
  StartRunRecord();
  UartWrite(uart, 3, 0x80);  // divisor 384: 300 baud
  UartWrite(uart, 0, 0x80);
  UartWrite(uart, 1, 0x01);
  UartWrite(uart, 3, 0x1F);  // 8 bits, even parity, 2 stop bits
  EXPECT_EQ(TheRunProgress().baud, 300u);
  EXPECT_EQ(TheRunProgress().frame_bits, 12);
}

// The archive bytes as the system wrote them are digested; each echo is
// compared with its byte on the line's seven bits, and only while sending.
TEST(RunRecordTest, HearsTheBytesSentAndHowTheirEchoesCameBack) {
  ScriptedLine line;
  Uart uart;
  uart.host = &line;
  UartReset(uart);
  StartRunRecord();
  // The end is the phase's: another test in this process (the info viewer's)
  // may have noted a completed run.
  NoteRunEnd({});
  UartWrite(uart, kRegLineControl, 0x0A);  // 7 data bits, odd parity
  const auto exchange = [&](std::uint8_t written, std::uint8_t echo) {
    UartWrite(uart, kRegData, written);
    line.incoming.push_back(echo);
    return UartRead(uart, kRegData);
  };
  NoteRunNames("x.640", "COM2:");
  NoteRunPhase(RunPhase::kWaitingForDevice);
  exchange(0x10, 0x55);  // DLE, and a device byte in the handshake
  NoteRunPhase(RunPhase::kSending);
  struct Exchange {
    std::uint8_t written;
    std::uint8_t echo;
  };
  // 'A' right, 'b' back as 'B', C1h right on seven bits, EOT back as '$'.
  for (const Exchange e :
       {Exchange{'A', 'A'}, Exchange{'b', 'B'}, Exchange{0xC1, 0x41}, Exchange{0x04, '$'}}) {
    exchange(e.written, e.echo);
    NoteArchiveByteSent();
  }
  NoteRunPhase(RunPhase::kClosing);
  exchange(0x10, 0x1B);
  const std::string line_text = RunLogLine(0, 0, 0);
  // The total is the archive's, which another test of this process may have noted.
  EXPECT_NE(line_text.find(" sent=4/"), std::string::npos) << line_text;
  std::string expected;
  if (kHaveArchiveDigest)
    expected += " sha256=d67a0ddd80d6960cbf18d15b5c14929cca9bc1dc14716896fc8eac6559c2aca4";
  expected += " echo_mismatches=2 mismatch_at=1 mismatch_sent=0x62 mismatch_echo=0x42 duration=";
  EXPECT_NE(line_text.find(expected), std::string::npos) << line_text;

  // A lost line names the end of a break, with its reason in a field of its own;
  // a signal's end stays the signal's.
  NoteLineLost("Input/output error");
  NoteRunPhase(RunPhase::kBreak);
  EXPECT_NE(RunLogLine(0, 1, 0).find(
                " end=\"line lost\" reason=\"Input/output error\" transfer=broken status=1"),
            std::string::npos)
      << RunLogLine(0, 1, 0);
  EXPECT_NE(RunLogLine(0, 1, SIGHUP).find(" end=\"SIGHUP\" transfer=broken status=129"),
            std::string::npos)
      << RunLogLine(0, 1, SIGHUP);
}

}  // namespace
}  // namespace pc
