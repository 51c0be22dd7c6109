// Names the fleet hands to tmux and prints for a shell: a job file's session
// name, a format value kept as it is, a shell word that pastes back to the
// same bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "jobs.h"
#include "tmux.h"

namespace fleet {
namespace {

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
  EXPECT_EQ(FormatLiteral("lot#Tuesday/#(id)##/#{pid}"), "lot##Tuesday/##(id)####/##{pid}");
  EXPECT_EQ(FormatLiteral("plain"), "plain");
}

// What bash makes of `word` as the argument of printf %s.
std::string ThroughBash(const std::string& word) {
  const std::string command = "bash -c 'printf %s \"$1\"' - " + word;
  std::string quoted;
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
      const auto b = static_cast<unsigned char>(c);
      EXPECT_TRUE(b >= 0x20 && b != 0x7f && b != 0xff && b != 0xfe) << shown;
    }
    EXPECT_EQ(ThroughBash(shown), word) << shown;
  }
  EXPECT_EQ(ShellWord("plain-1.log"), "plain-1.log");
}

}  // namespace
}  // namespace fleet
