// kavendo-fleet's command line read into one mode and its options, and the
// words it prints for an operator to paste into a shell.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "modes.h"
#include "tmux/tmux.h"

namespace fleet {
namespace {

// An empty result means the command line was refused, and error then holds the reason.
std::optional<Options> Parse(std::vector<std::string_view> words, std::string& error) {
  return ParseCommandLine(words, error);
}

TEST(FleetModesTest, EachModeTakesItsOwnOptions) {
  struct Row {
    std::vector<std::string_view> words;
    Mode mode;
    std::string operand;
    // Rows that leave this out expect the default; the first row spells it out as 64, so a changed
    // default shows up there.
    int max = kDefaultMax;
  };
  // Options may stand before or after the job file. The operand is the job file's name for a run
  // and the value of the mode's own option otherwise, as x.log after --summary; --help and
  // --version have none. A --max of 0 is kept as 0 and not replaced by the default.
  const Row rows[] = {
      {{"jobs.txt"}, Mode::kRun, "jobs.txt", 64},
      {{"--max", "0", "--detach", "--socket", "s", "jobs.txt"}, Mode::kRun, "jobs.txt", 0},
      {{"jobs.txt", "--max", "3"}, Mode::kRun, "jobs.txt", 3},
      {{"-"}, Mode::kRun, "-"},
      {{"--socket", "s", "--attach", "night"}, Mode::kAttach, "night"},
      {{"--summary", "x.log", "--machine", "mill-3", "--since", "2026-12-22"},
       Mode::kSummary,
       "x.log"},
      {{"--help"}, Mode::kHelp, ""},
      {{"--version"}, Mode::kVersion, ""},
      {{"--overview", "f.state"}, Mode::kOverview, "f.state"},
      {{"--schedule", "f.state"}, Mode::kSchedule, "f.state"},
  };
  for (const Row& row : rows) {
    std::string error;
    const std::optional<Options> o = Parse(row.words, error);
    const std::string line = ::testing::PrintToString(row.words);
    ASSERT_TRUE(o) << line << ": " << error;
    EXPECT_EQ(o->mode, row.mode) << line;
    EXPECT_EQ(o->operand, row.operand) << line;
    EXPECT_EQ(o->max, row.max) << line;
  }
  std::string error;
  const std::optional<Options> o =
      Parse({"--socket", "s", "--detach", "--max", "2", "j", "--socket", "t"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->detach);
  EXPECT_EQ(o->socket, "t");
  const std::optional<Options> narrowed =
      Parse({"--summary", "x", "--machine", "mill-3", "--since", "2026-12-22T09:00:00Z"}, error);
  ASSERT_TRUE(narrowed) << error;
  EXPECT_EQ(narrowed->filter.machine, "mill-3");
  // Seconds since 1970 in UTC: 20809 days up to 2026-12-22 are 1797897600, and nine hours add
  // 32400, which gives 1797930000.
  EXPECT_EQ(narrowed->filter.since, 1797930000);
}

TEST(FleetModesTest, AnOptionOfAnotherModeOrABadValueIsRefused) {
  struct Row {
    std::vector<std::string_view> words;
    std::string error;
  };
  // An option can come before the word that sets the mode, as --since before --attach, and the
  // message still names the mode. So whether an option fits can be judged only after all words are
  // read. The word after --max is taken as its value even when it begins with a dash, hence the
  // complaint about -1 as a number and not as an unknown option. 99999999999 does not fit a 32-bit
  // int and is refused, not wrapped. An empty socket name gets the same message as one with a
  // slash.
  const Row rows[] = {
      {{}, "no job file"},
      {{"--max", "2"}, "no job file"},
      {{"a", "b"}, "one job file only, not also b"},
      {{"--summary", "x", "jobs"}, "a job file is not run with --summary: jobs"},
      {{"--summary", "x", "--detach"},
       "--detach is an option of a job file's run, not of --summary"},
      {{"--attach", "s", "--max", "1"}, "--max is an option of a job file's run, not of --attach"},
      {{"--socket", "s", "--summary", "x"},
       "--socket is an option of a job file's run and --attach, not of --summary"},
      {{"--machine", "m", "jobs"},
       "--machine is an option of --summary and --failed, not of a job file's run"},
      {{"--since", "2026-12-22", "--attach", "s"},
       "--since is an option of --summary and --failed, not of --attach"},
      {{"--attach", "s", "--summary", "x"},
       "--attach and --summary are modes of their own: one at a time"},
      {{"--summary", "x", "--summary", "y"}, "--summary once only"},
      {{"--overview", "f", "--socket", "s"},
       "--socket is an option of a job file's run and "
       "--attach, not of --overview"},
      {{"--version", "jobs"}, "a job file is not run with --version: jobs"},
      {{"--help", "--version"}, "--help and --version are modes of their own: one at a time"},
      {{"--max"}, "--max needs a value"},
      {{"--summary"}, "--summary needs a value"},
      {{"--max", "-1", "j"}, "--max takes a number, 0 for any, not -1"},
      {{"--max", "x", "j"}, "--max takes a number, 0 for any, not x"},
      {{"--max", "99999999999", "j"}, "--max takes a number, 0 for any, not 99999999999"},
      {{"--socket", "a/b", "j"}, "--socket takes a name, not a path"},
      {{"--socket", "", "j"}, "--socket takes a name, not a path"},
      {{"--summary", "x", "--since", "yesterday"},
       "--since takes YYYY-MM-DD or an RFC 3339 time, not yesterday"},
      {{"-x", "j"}, "unknown option -x"},
      {{"--in", "j"}, "unknown option --in"},  // main's alone, before the table
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_FALSE(Parse(row.words, error)) << ::testing::PrintToString(row.words);
    EXPECT_EQ(error, row.error) << ::testing::PrintToString(row.words);
  }
}

// The usage names each mode the operator starts once, and no internal one.
TEST(FleetModesTest, TheUsageHasALineAMode) {
  // The text is compared whole, so a new option or mode in the usage has to be entered here as
  // well. --overview and --schedule parse as modes in the rows further up, yet have no line here.
  EXPECT_EQ(UsageLines(),
            "usage: kavendo-fleet [--max N] [--detach] [--socket NAME] JOBFILE\n"
            "       kavendo-fleet --attach SESSION [--socket NAME]\n"
            "       kavendo-fleet --summary LOG|STATE [--machine NAME] [--since WHEN] [--run STEM] "
            "[--latest] [--trust PROGRAM]\n"
            "       kavendo-fleet --failed LOG|STATE [--machine NAME] [--since WHEN] [--run STEM]\n"
            "       kavendo-fleet --help\n"
            "       kavendo-fleet --version\n");
  // The help opens with the very same lines, so the two cannot drift apart.
  EXPECT_TRUE(HelpText().starts_with(UsageLines()));
}

// Words printed for the operator to paste: a leading '=' (zsh makes it a
// command's path) and DEL (a pasted DEL erases) are never left bare.
TEST(FleetModesTest, PrintedWordsAreQuotedForAnyShell) {
  struct Row {
    std::string word;
    std::string shown;
  };
  // An equals sign inside a word stays bare; only a leading one forces quotes. A DEL is written as
  // an escape in a $'...' piece directly behind the quoted part, and the shell joins the two
  // pieces into one word. With nothing before the DEL there is no empty quoted piece in front.
  const Row rows[] = {
      {"=ls", "'=ls'"},
      {"a=b", "a=b"},
      {"a\x7f", "'a'$'\\x7F'"},
      {"\x7f", "$'\\x7F'"},
  };
  for (const Row& row : rows) EXPECT_EQ(ShellWord(row.word), row.shown) << row.shown;
  // The socket name goes through the same quoting when a whole tmux command is shown, while plain
  // arguments stay as they are.
  EXPECT_EQ(Tmux("=ls").Shown({"attach", "-t", "s"}), "tmux -L '=ls' attach -t s");
}

}  // namespace
}  // namespace fleet
