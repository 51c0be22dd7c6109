/*
 * Maps DOS paths to host paths with pc::MapDosPath and checks the resulting path or the DOS error
 * number. Drive folders come from KAVENDO_DRIVE_ variables, which the fixture points at a
 * temporary folder holding A/b.txt. The mapping looks at the real folders to find names regardless
 * of case, so the tests create what they expect to be found.
 */
#include "pc/dos/dos_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "scoped_env.h"
#include "temp_files.h"

namespace {

namespace fs = std::filesystem;

class MapDosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("KAVENDO_DRIVE_C", root_);
    // Values from the environment the tests are started in would give these drives a folder, and
    // the cases that expect none would fail.
    env_.Unset("KAVENDO_DRIVE_A");
    env_.Unset("KAVENDO_DRIVE_X");
    fs::create_directories(root_ + "/A");
    Touch("A/b.txt");
  }
  void TearDown() override {
    // Runs before dir_ is destroyed, so the process is out of the folder by the time it is
    // removed. The path is empty unless EnterRoot was called.
    if (!old_cwd_.empty()) fs::current_path(old_cwd_);
  }
  void Touch(const std::string& relative) { std::ofstream(root_ + "/" + relative) << "x"; }
  void EnterRoot() {
    old_cwd_ = fs::current_path();
    fs::current_path(root_);
  }

  ktest::TempDir dir_;
  const std::string root_ = dir_.Str();
  fs::path old_cwd_;
  ktest::ScopedEnv env_;
};

struct PathCase {
  std::string_view dos;
  const char* host;  // relative to the folder of drive C:
};

// Levels that exist take their spelling from the disk, runs of separators shrink to one, and "."
// and ".." are passed on as they are. The case with a NUL gives its length, 10 + 1 + 7 = 18,
// because a string_view made from the bare literal would already end at the NUL.
TEST_F(MapDosPathTest, MapsDrivePathsIntoTheDriveFolder) {
  const PathCase cases[] = {
      {"c:\\A\\b.txt", "/A/b.txt"},
      {"C:/A/b.txt", "/A/b.txt"},
      {"c:\\A/b.txt", "/A/b.txt"},
      {"c:A\\b.txt", "/A/b.txt"},  // no separator after the colon: from the root
      {"c:\\\\A//\\b.txt", "/A/b.txt"},
      {"c:\\a\\B.TXT", "/A/b.txt"},  // each level found ignoring case
      {"c:\\A\\.\\b.txt", "/A/./b.txt"},
      {"c:\\A\\..\\a\\b.txt", "/A/../A/b.txt"},
      {"c:\\a\\new.txt", "/A/new.txt"},  // a missing last name is the open's to report
      {"c:\\a\\", "/A/"},
      {"c:\\", ""},
      {"c:", ""},
      {std::string_view("c:\\A\\b.txt\0ignored", 18), "/A/b.txt"},  // a NUL ends the name
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.dos);
    const pc::HostPath mapped = pc::MapDosPath(c.dos);
    EXPECT_EQ(mapped.dos_error, 0);
    EXPECT_EQ(mapped.path, root_ + c.host);
  }
}

// Error 3 covers a missing folder before the last name, a drive without a usable folder, a drive
// that is not a letter, and the empty path.
TEST_F(MapDosPathTest, NamesThatCannotBeFolders) {
  env_.Set("KAVENDO_DRIVE_Q", root_ + "/no-such-folder");
  env_.Set("KAVENDO_DRIVE_B", root_ + "/A/b.txt");
  const char* cases[] = {
      "c:\\missing\\b.txt",
      "c:\\A\\missing\\b.txt",
      "c:\\A\\d:\\x.inf",
      "x:y",
      "1:\\A\\b.txt",
      "a:\\b.txt",  // no folder for the drive
      "q:\\b.txt",
      "b:\\x",  // the folder is missing or a file
      "",
  };
  for (const char* dos : cases) {
    SCOPED_TRACE(dos);
    EXPECT_EQ(pc::MapDosPath(dos).dos_error, 3);
  }
}

TEST_F(MapDosPathTest, OtherDrivesUseTheirOwnVariable) {
  fs::create_directories(root_ + "/d");
  // The slash at the end must not be doubled in the mapped path.
  env_.Set("KAVENDO_DRIVE_D", root_ + "/d/");
  const pc::HostPath mapped = pc::MapDosPath("d:\\x.640");
  EXPECT_EQ(mapped.dos_error, 0);
  EXPECT_EQ(mapped.path, root_ + "/d/x.640");
}

TEST_F(MapDosPathTest, OfSeveralCaseVariantsTakesTheExactOneElseTheFirstInOrder) {
  for (const char* name : {"readme", "ReadMe", "README"}) Touch(name);
  EXPECT_EQ(pc::MapDosPath("c:\\ReadMe").path, root_ + "/ReadMe");
  EXPECT_EQ(pc::MapDosPath("c:\\readme").path, root_ + "/readme");
  // No name matches exactly, so byte order decides: capitals come before small letters, which puts
  // README ahead of ReadMe and readme.
  EXPECT_EQ(pc::MapDosPath("c:\\rEADME").path, root_ + "/README");
}

// Without a drive the result has no folder put in front: a relative path stays relative, and a
// leading backslash becomes the host's root.
TEST_F(MapDosPathTest, PathsWithoutDriveStartAtTheCurrentFolderOrTheHostRoot) {
  EnterRoot();
  EXPECT_EQ(pc::MapDosPath("a\\B.txt").path, "A/b.txt");
  EXPECT_EQ(pc::MapDosPath("b.txt").path, "b.txt");

  std::string absolute = root_;
  for (char& c : absolute) c = c == '/' ? '\\' : c;
  const pc::HostPath mapped = pc::MapDosPath(absolute + "\\a\\b.TXT");
  EXPECT_EQ(mapped.dos_error, 0);
  EXPECT_EQ(mapped.path, root_ + "/A/b.txt");
}

TEST_F(MapDosPathTest, DriveCDefaultsToTheUsersDataFolder) {
  env_.Unset("KAVENDO_DRIVE_C");
  // Both candidate folders exist in all cases, so the result shows which one was chosen and not
  // which one was there.
  fs::create_directories(root_ + "/xdg/kavendo/c");
  fs::create_directories(root_ + "/home/.local/share/kavendo/c");
  env_.Set("HOME", root_ + "/home");
  struct DefaultCase {
    std::optional<std::string> xdg;
    std::string folder;
  };
  const DefaultCase cases[] = {
      {root_ + "/xdg", root_ + "/xdg/kavendo/c"},
      {std::nullopt, root_ + "/home/.local/share/kavendo/c"},
      {"", root_ + "/home/.local/share/kavendo/c"},
      {"relative/xdg", root_ + "/home/.local/share/kavendo/c"},  // ignored: not absolute
  };
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)"));
    // Unset and set to nothing are different states of the environment; both must fall back to
    // HOME.
    if (c.xdg) {
      env_.Set("XDG_DATA_HOME", *c.xdg);
    } else {
      env_.Unset("XDG_DATA_HOME");
    }
    const pc::HostPath mapped = pc::MapDosPath("C:\\pelm");
    EXPECT_EQ(mapped.dos_error, 0);
    EXPECT_EQ(mapped.path, c.folder + "/pelm");
  }
}

}  // namespace
