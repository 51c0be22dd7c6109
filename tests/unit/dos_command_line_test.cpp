/*
 * Feeds argument lists to pc::SetCommandLine as main would receive them and checks what
 * pc::ParamStr then gives back word by word, and also what pc::EnvironmentEntries lists. The
 * command line is program-wide state, so each ParamStr test sets it first.
 */
#include "pc/dos/dos_command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "scoped_env.h"

namespace {

void SetArguments(std::vector<std::string> args) {
  // The name goes in before the pointers are taken, since inserting moves the strings and would
  // leave earlier pointers dangling. The strings are gone once this function returns, which is
  // before ParamStr is called.
  args.insert(args.begin(), "kavendo");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // argv ends with a null pointer, as main's does; the count passed on leaves it out.
  argv.push_back(nullptr);
  pc::SetCommandLine(static_cast<int>(args.size()), argv.data());
}

struct SplitCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> words;  // ParamStr(1..), then one more must be ""
};

TEST(ParamStr, SplitsTheTailIntoWords) {
  const SplitCase cases[] = {
      {"two plain words", {"anything.640", "com2:"}, {"anything.640", "com2:"}},
      {"blank inside an argument", {"my file.640", "com1:"}, {"my", "file.640", "com1:"}},
      {"runs of blanks", {"  a   ", "", " b"}, {"a", "b"}},
      {"tab and control bytes",
       {"a\tb\x01"
        "c\x1f"
        "d"},
       {"a", "b", "c", "d"}},
      {"bytes of 128 and up are text", {"\xa0\x82z\xff", "x"}, {"\xa0\x82z\xff", "x"}},
      {"the blank's neighbours", {"!\x20\x21"}, {"!", "!"}},
      {"no arguments", {}, {}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetArguments(c.args);
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      EXPECT_EQ(pc::ParamStr(static_cast<int>(i + 1)), c.words[i]) << "word " << i + 1;
    }
    EXPECT_EQ(pc::ParamStr(static_cast<int>(c.words.size() + 1)), "");
    EXPECT_EQ(pc::ParamStr(99), "");
  }
}

// Of the 300 bytes the last 45 are dropped. They do not become a word of their own, so the filler
// is still word 2.
TEST(ParamStr, LongWordsAreCutAndALongTailIsKept) {
  const std::string long_word(300, 'w');
  const std::string filler(200, 'f');
  SetArguments({long_word, filler, "last"});
  EXPECT_EQ(pc::ParamStr(1), std::string(255, 'w'));
  EXPECT_EQ(pc::ParamStr(2), filler);
  // Well past the 127 bytes a DOS command tail could hold.
  EXPECT_EQ(pc::ParamStr(3), "last");
}

TEST(ParamStr, ZeroIsTheProgramName) {
  SetArguments({"a"});
  EXPECT_EQ(pc::ParamStr(0), "kavendo");
  EXPECT_EQ(pc::ParamStr(-1), "");
}

TEST(EnvironmentEntries, ListsTheProcessEnvironmentInOrder) {
  std::vector<std::string> entries;
  {
    ktest::ScopedEnv env;
    env.Set("KAVENDO_TEST_FIRST", "one two");
    env.Set("KAVENDO_TEST_SECOND", "");
    entries = pc::EnvironmentEntries();
  }

  const auto first = std::find(entries.begin(), entries.end(), "KAVENDO_TEST_FIRST=one two");
  const auto second = std::find(entries.begin(), entries.end(), "KAVENDO_TEST_SECOND=");
  ASSERT_NE(first, entries.end());
  ASSERT_NE(second, entries.end());
  EXPECT_LT(first, second);  // a variable set later stands later
  // The entries were copied inside the block. Outside it ScopedEnv has taken both variables away
  // again, so a fresh list is two shorter.
  EXPECT_EQ(pc::EnvironmentEntries().size() + 2, entries.size());
}

}  // namespace
