// The fleet's own files: only regular files are read, state names are taken
// exclusively, and a record's values come back byte for byte.
#include "state/fleet_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_files.h"

namespace fleet {
namespace {

namespace fs = std::filesystem;

TEST(FleetFilesTest, OnlyARegularFileWithinTheLimitIsRead) {
  ktest::TempDir dir;
  const std::string fifo = dir.Str() + "/fifo";
  // Nobody writes to this FIFO, so a reader that opened it in the ordinary blocking way would hang
  // instead of giving an error.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  dir.MakeDir("folder");
  // One byte over the limit: 1048576 + 1 = 1048577, the number the message below must show.
  dir.WriteFile("big", std::string(kJobFileLimit + 1, 'x'));
  dir.WriteFile("jobs", "COM2: a.640\n");
  struct Case {
    std::string path;
    const char* said;  // "" when it is read
  };
  const Case cases[] = {
      {fifo, ": a FIFO, not a file to read"},
      {dir.Str() + "/folder", ": a folder, not a file to read"},
      {"/dev/zero", ": a device, not a file to read"},
      {dir.Str() + "/big", ": 1048577 bytes, more than the 1048576 allowed"},
      {dir.Str() + "/none", ": No such file or directory"},
      {dir.Str() + "/jobs", ""},
  };
  for (const Case& c : cases) {
    std::string text;
    const std::string error = ReadRegularFile(c.path, kJobFileLimit, text);
    if (*c.said == '\0') {
      EXPECT_EQ(error, "");
      EXPECT_EQ(text, "COM2: a.640\n");
    } else {
      EXPECT_EQ(error, c.path + c.said);
    }
  }
  std::string text;
  // The same file that was refused above is read whole once the limit is 0.
  EXPECT_EQ(ReadRegularFile(dir.Str() + "/big", 0, text), "") << "0: no limit";
  EXPECT_EQ(text.size(), static_cast<std::size_t>(kJobFileLimit + 1));
}

TEST(FleetFilesTest, ANameAnotherFleetHoldsIsNotTaken) {
  ktest::TempDir dir;
  std::string error;
  const std::optional<StateFolder> folder =
      StateFolder::Open(dir.Str(), StateFolder::kRefuse, error);
  ASSERT_TRUE(folder) << error;
  const std::string stem = dir.Str() + "/fleet-x-20261231-101500";
  // The plain name has its .log taken and the -2 name its .plan, so each is blocked by a different
  // one of the two files. The claim makes the plain .plan, meets the existing .log, removes the
  // .plan again, fails on -2 and gets both files with -3.
  dir.WriteFile("fleet-x-20261231-101500.log", "another fleet's log\n");
  dir.WriteFile("fleet-x-20261231-101500-2.plan", "");
  const auto claimed = ClaimNames(*folder, "fleet-x-20261231-101500", {".plan", ".log"}, error);
  ASSERT_TRUE(claimed) << error;
  EXPECT_EQ(*claimed, "fleet-x-20261231-101500-3");
  EXPECT_TRUE(fs::exists(stem + "-3.plan"));
  EXPECT_TRUE(fs::exists(stem + "-3.log"));
  EXPECT_FALSE(fs::exists(stem + ".plan")) << "the half-made claim is taken back";
  EXPECT_FALSE(fs::exists(stem + "-2.log"));
  EXPECT_EQ(ktest::ReadWholeFile(stem + ".log"), "another fleet's log\n");

  // The files made by the first claim now hold -3 themselves, so the same request moves on to -4.
  const auto again = ClaimNames(*folder, "fleet-x-20261231-101500", {".plan", ".log"}, error);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "fleet-x-20261231-101500-4");
  // A missing folder is an error to report, not a taken name that a higher number could get round.
  EXPECT_FALSE(ClaimNames(*folder, "no/folder/fleet", {".plan"}, error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST(FleetFilesTest, RecordsKeepEveryByte) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  // The awkward values are the separators themselves and the backslash: a backslash followed by t
  // must come back as those two characters, not as a tab, and a trailing backslash must not
  // swallow the next separator. The empty value has to keep its place too.
  const std::vector<std::string> values = {"folder", every_byte, "",     "a\tb\nc\\",
                                           "\\t",    "end\\",    "\r\n", "x"};
  const std::string line = EncodedRecord(values);
  // find gives the first newline, so its being the last character proves there is no other. Eight
  // values need seven tabs between them.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 7) << "tabs only between fields";
  const auto records = DecodedRecords(line + EncodedRecord({"second"}));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], values);
  EXPECT_EQ(records[1], std::vector<std::string>{"second"});
}

}  // namespace
}  // namespace fleet
