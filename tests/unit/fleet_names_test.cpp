// Names the fleet hands to tmux and prints for a shell: a job file's session
// name, a format value kept as it is, a shell word that pastes back to the
// same bytes, a job's own trace; and the names a job file gives its lines.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "jobs/jobs.h"
#include "run/job_window.h"
#include "tmux/tmux.h"

namespace fleet {
namespace {

// Folders and the last extension go, and each run of other characters becomes one dash, so the two
// bytes of the u-umlaut give a single one. Dashes at either end are dropped, and fleet stands in
// when nothing is left. The name is cut at 32 characters before a trailing dash is removed: in the
// last row 31 digits and a dash make 32, and 31 remain.
TEST(FleetNameRulesTest, ASessionNameIsAsciiWordsOfTheJobFilesStem) {
  const struct {
    const char* job_file;
    const char* session;
  } cases[] = {
      {"lots/monday.jobs", "monday"},
      {"a##b.jobs", "a-b"},
      {"x#{pid}.jobs", "x-pid"},
      {"a;", "a"},
      {"night shift.v2.jobs", "night-shift-v2"},
      {"-x.jobs", "x"},
      {"m\xc3\xbchle_3.jobs", "m-hle_3"},
      {"#(id).jobs", "id"},
      {"###.jobs", "fleet"},
      {".jobs", "jobs"},
      {"0123456789012345678901234567890123456789.jobs", "01234567890123456789012345678901"},
      {"0123456789012345678901234567890-x.jobs", "0123456789012345678901234567890"},
  };
  for (const auto& c : cases) EXPECT_EQ(SessionBaseName(c.job_file), c.session) << c.job_file;
}

TEST(FleetNameRulesTest, AFormatValueHasEveryHashDoubled) {
  // A pair that is already doubled is doubled again, so ## becomes ####; tmux reads each ## as one
  // literal #.
  EXPECT_EQ(FormatLiteral("lot#Tuesday/#(id)##/#{pid}"), "lot##Tuesday/##(id)####/##{pid}");
  EXPECT_EQ(FormatLiteral("plain"), "plain");
}

// What bash makes of `word` as the argument of printf %s.
std::string ThroughBash(const std::string& word) {
  // The lone dash fills $0, so the word under test arrives as $1.
  const std::string command = "bash -c 'printf %s \"$1\"' - " + word;
  std::string quoted;
  // popen uses sh, which may not know $'...', so the command is wrapped once more for bash. Inside
  // single quotes each quote must become '\'': close, escaped quote, reopen.
  for (const char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  FILE* out = popen(("bash -c '" + quoted + "'").c_str(), "r");
  std::string text;
  char buffer[256];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  pclose(out);
  return text;
}

TEST(FleetNameRulesTest, AShellWordPastesBackToTheSameBytesAndShowsNoControl) {
  const std::string words[] = {"plain-1.log", "e style", "it's", "$(id>PWNED)",  "a\tb\nc",
                               "bad\xff\xfe", "=attach", "",     "m\xc3\xbchle", "\x1b]0;x\x07",
                               "a\\b;",       "'",       "~root"};
  for (const std::string& word : words) {
    const std::string shown = ShellWord(word);
    for (const char c : shown) {
      // Where char is signed, bytes from 80h up are negative and would fail the test against 20h.
      const auto b = static_cast<unsigned char>(c);
      EXPECT_TRUE(b >= 0x20 && b != 0x7f && b != 0xff && b != 0xfe) << shown;
    }
    EXPECT_EQ(ThroughBash(shown), word) << shown;
  }
  EXPECT_EQ(ShellWord("plain-1.log"), "plain-1.log");
}

TEST(FleetNameRulesTest, EachJobTracesBesideTheGivenFileUnderItsFleetsStem) {
  const std::string stem = "fleet-jobs-20270105-101500";
  // The stem and job number go in before the last extension, so trace.bytes.txt keeps its "bytes"
  // in front; a name without an extension gets them at its end.
  EXPECT_EQ(JobTrace("/var/log/line.txt", stem, 3),
            "/var/log/line.fleet-jobs-20270105-101500.job3.txt");
  EXPECT_EQ(JobTrace("/var/log/line", stem, 12), "/var/log/line.fleet-jobs-20270105-101500.job12");
  EXPECT_EQ(JobTrace("trace.bytes.txt", stem + "-2", 1),
            "trace.bytes.fleet-jobs-20270105-101500-2.job1.txt");
}

TEST(FleetNameRulesTest, AByteOrderMarkIsNotPartOfTheFirstMachine) {
  const JobList list = ParseJobFile("\xEF\xBB\xBFmill-3 a.640\n\xEF\xBB\xBFmill-4 b.640\n");
  ASSERT_EQ(list.jobs.size(), 2u);
  EXPECT_EQ(list.jobs[0].machine, "mill-3");
  EXPECT_EQ(list.jobs[1].machine, "\xEF\xBB\xBFmill-4") << "only the file's first bytes";
}

TEST(FleetNameRulesTest, NetworkLinesAreOneWhenTheirAddressesMeet) {
  // Keys ignore the scheme, so the rfc2217 line matches the tcp ones, but the port counts. The
  // first match needs localhost to resolve to 127.0.0.1. Names under .invalid are reserved not to
  // resolve, and the last two lines show that such text is compared without regard to case.
  JobList list = ParseJobFile(
      "tcp://localhost:4602 a\n"
      "tcp://127.0.0.1:4602 b\n"
      "rfc2217://LOCALHOST:4602 c\n"
      "tcp://127.0.0.1:4603 d\n"
      "tcp://no-such-host.invalid:4602 e\n"
      "tcp://No-Such-Host.invalid:4602 f\n");
  ResolveJobs(list, pc::Settings{}, "/jobs");
  ASSERT_EQ(list.jobs.size(), 6u);
  const auto key = [&](std::size_t i) { return list.jobs[i].line_key; };
  EXPECT_EQ(key(1), key(0));
  EXPECT_EQ(key(2), key(0));
  EXPECT_NE(key(3), key(0)) << "another port";
  EXPECT_EQ(key(5), key(4)) << "a name that does not resolve, compared as text";
  EXPECT_NE(key(4), key(0));
  EXPECT_NE(key(3), key(4));
}

}  // namespace
}  // namespace fleet
