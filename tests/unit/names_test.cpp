/*
 * Checks how file and port names are built from an argument and the environment. The Form
 * functions leave their results in the globals ArchivePath, ComPortName and InfoFileName, and
 * FormInfoFileName takes its input from ArchivePath, which must therefore be set first.
 */
#include "shared/names.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "scoped_env.h"

namespace {

using ktest::ScopedEnv;

TEST(ArchivePath, IsTheArgumentWhenNoVariableHasItsName) {
  FormArchivePath("Anything.640");
  EXPECT_EQ(ArchivePath, "Anything.640");
}

TEST(ArchivePath, PutsTheVariableOfTheCapitalisedNameInFront) {
  ScopedEnv env;
  env.Set("JOB.640", "d:\\jobs\\");
  FormArchivePath("job.640");
  EXPECT_EQ(ArchivePath, "d:\\jobs\\job.640");
}

TEST(ArchivePath, LooksUpByTheFirst31BytesAndKeepsTheWholeArgument) {
  ScopedEnv env;
  std::string name(31, 'A');
  env.Set(name, "pre/");
  std::string argument = std::string(31, 'a') + "-tail";
  FormArchivePath(argument);
  EXPECT_EQ(ArchivePath, "pre/" + argument);
}

TEST(ArchivePath, IsCutAt255Bytes) {
  ScopedEnv env;
  env.Set("LONG.640", std::string(250, 'p'));
  FormArchivePath("long.640");
  // The value's 250 bytes leave room for 5 of the argument's 8, so "long.640" ends as "long.".
  EXPECT_EQ(ArchivePath, std::string(250, 'p') + "long.");
}

TEST(EnvironmentValue, MatchesWholeNamesOnlyAndCutsValuesAt255) {
  ScopedEnv env;
  // The name asked for is a prefix of this one, so a lookup that compared only the prefix would
  // return "wrong".
  env.Set("KVTESTNAMEX", "wrong");
  env.Set("KVTESTLONG", std::string(300, 'v'));
  EXPECT_EQ(EnvironmentValue("kvtestname"), "");
  EXPECT_EQ(EnvironmentValue("kvtestlong"), std::string(255, 'v'));
  EXPECT_EQ(EnvironmentValue("KVTESTLONG"), std::string(255, 'v'));
}

TEST(ComPortName, CapitalisesOnlyLetters) {
  // The byte 81h lies outside ASCII and must pass through unchanged.
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"com2:", "COM2:"},
               {"Com4:", "COM4:"},
               {"com1:x", "COM1:X"},
               {"lpt1:", "LPT1:"},
               {"c\x81m", "C\x81M"}};
  for (auto c : cases) {
    FormComPortName(c.in);
    EXPECT_EQ(ComPortName, c.out) << c.in;
  }
}

TEST(InfoFileName, IsThePathUpToItsFirstDotThenInf) {
  // The first dot counts even inside a directory name, so "data.d\\x.640" gives "data.inf". The
  // result is cut at 255 bytes: 252 + 4 = 256 loses the final "f", and a path of 255 without a dot
  // has no room for the extension.
  struct {
    std::string archive;
    std::string info;
  } cases[] = {
      {"anything.640", "anything.inf"},
      {"readme", "readme.inf"},
      {".640", ".inf"},
      {"a.b.c", "a.inf"},
      {"..\\x.640", ".inf"},
      {"data.d\\x.640", "data.inf"},
      {"ANY.640", "ANY.inf"},
      {std::string(255, 'x'), std::string(255, 'x')},
      {std::string(252, 'x'), std::string(252, 'x') + ".in"},
  };
  for (const auto& c : cases) {
    ArchivePath = c.archive;
    FormInfoFileName();
    EXPECT_EQ(InfoFileName, c.info) << c.archive;
  }
}

}  // namespace
