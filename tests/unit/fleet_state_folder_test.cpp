// The fleet's state folder and the state written in it: a folder another user
// could change is refused, and a state write follows no link, writes no file
// it did not make, and keeps the old state whole when it falls short.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ordinary_user.h"
#include "state/state.h"
#include "state/state_folder.h"
#include "temp_files.h"

namespace fleet {
namespace {

namespace fs = std::filesystem;

// lstat looks at the entry itself, so a symbolic link gives its own mode and not its target's. A
// path that cannot be read gives 0, which equals none of the modes the tests below expect, so a
// missing file fails the comparison. The mask 07777 keeps the sticky bit along with the permission
// bits.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each row of the table builds one layout below a fresh folder and opens state/kavendo there with
// kMake. A row with an empty `said` must be taken, with the given mode and usable for making a
// file; another must be refused with a message holding `said`. The checks after the loop cover
// missing parents and the two ways of opening that make nothing.
TEST(FleetStateFolderTest, OnlyAFolderNoOtherUserCanChangeIsTaken) {
  const std::optional<ktest::PtyOptions::User> other = ktest::OrdinaryUser();
  // Two of the rows give a folder to another uid with chown, which takes root and a second user to
  // give it to.
  if (!other || geteuid() != 0) GTEST_SKIP() << "needs root and an ordinary user";
  struct Case {
    const char* name;
    // A std::function and not a plain function pointer, as the two rows that change the owner
    // capture `nobody`.
    std::function<void(const fs::path& top)> make;  // the folder is top/state/kavendo
    const char* said;                               // "" when taken
    mode_t mode = 0;                                // the folder's when taken
  };
  const uid_t nobody = other->uid;
  const Case cases[] = {
      {"MadeWhereMissing", [](const fs::path&) {}, "", 0700},
      {"OwnAndPrivate",
       [](const fs::path& top) {
         fs::create_directories(top / "state/kavendo");
         // The mode is set by chmod after the folder is made, since the mode given at creation is
         // narrowed by the umask. 0755 lets others read but not write, so the folder is taken and
         // keeps 0755 instead of being tightened to 0700.
         chmod((top / "state/kavendo").c_str(), 0755);
       },
       "", 0755},
      {"BelowASharedStickyFolder",
       [](const fs::path& top) {
         fs::create_directories(top / "state");
         // In a sticky folder a user cannot rename or remove another's entries, so one writable by
         // everybody will do as a parent. The same parent without the sticky bit, 0777, is refused
         // further down.
         chmod((top / "state").c_str(), 01777);
       },
       "", 0700},
      {"GroupWritable",
       [](const fs::path& top) {
         fs::create_directories(top / "state/kavendo");
         chmod((top / "state/kavendo").c_str(), 0770);
       },
       "kavendo: writable by its group or others (mode 0770); refused"},
      {"OthersWritable",
       [](const fs::path& top) {
         fs::create_directories(top / "state/kavendo");
         // 0703 has the write bit for others but none for the group, so this row fails if only the
         // group's bit is tested; 0770 above is the reverse.
         chmod((top / "state/kavendo").c_str(), 0703);
       },
       "kavendo: writable by its group or others (mode 0703); refused"},
      {"OwnedByAnother",
       [&](const fs::path& top) {
         fs::create_directories(top / "state/kavendo");
         // A failed ASSERT returns from this lambda only; the loop below would still go on to open
         // the folder.
         ASSERT_EQ(chown((top / "state/kavendo").c_str(), nobody, 0), 0);
       },
       "kavendo: owned by another user (uid "},
      {"ALinkToAGoodFolder",
       [](const fs::path& top) {
         fs::create_directories(top / "elsewhere");
         fs::create_directories(top / "state");
         // The link's target is a folder that would be taken by itself, so the refusal can only
         // come from the link.
         fs::create_directory_symlink(top / "elsewhere", top / "state/kavendo");
       },
       "kavendo: a symbolic link, not followed"},
      {"BelowAFolderOthersMayWrite",
       [](const fs::path& top) {
         fs::create_directories(top / "state");
         chmod((top / "state").c_str(), 0777);
       },
       "/state, which its group or others may write (mode 0777)"},
      {"BelowAFolderOfAnother",
       [&](const fs::path& top) {
         fs::create_directories(top / "state");
         // Here the parent is another's while kavendo is missing: who owns the parent decides,
         // before there is a folder of one's own to look at.
         ASSERT_EQ(chown((top / "state").c_str(), nobody, 0), 0);
       },
       "/state, owned by another user (uid "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ktest::TempDir dir;
    c.make(dir.Path());
    const fs::path folder = dir.Path() / "state/kavendo";
    std::string error;
    const std::optional<StateFolder> opened =
        StateFolder::Open(folder.string(), StateFolder::kMake, error);
    if (*c.said == '\0') {
      ASSERT_TRUE(opened) << error;
      EXPECT_EQ(ModeOf(folder), c.mode) << "made only its user's, or left as it was";
      // The file is made through the opened folder and then looked for by path, which shows that
      // both mean the same folder.
      EXPECT_TRUE(opened->MakeFile("x.state")) << "made through the opened folder";
      EXPECT_TRUE(fs::exists(folder / "x.state"));
    } else {
      EXPECT_FALSE(opened);
      EXPECT_TRUE(error.starts_with("state folder " + folder.string())) << error;
      EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
  }
  ktest::TempDir dir;
  std::string error;
  // Three levels are missing here, and the two upper ones are checked for 0700 as well as the
  // last.
  ASSERT_TRUE(StateFolder::Open(dir.Str() + "/a/b/kavendo", StateFolder::kMake, error)) << error;
  EXPECT_EQ(ModeOf(dir.Path() / "a"), 0700u) << "each folder made is its user's only";
  EXPECT_EQ(ModeOf(dir.Path() / "a/b"), 0700u);
  // With kRefuse a missing folder is an error with the system's own text, and OfFile below does
  // not make it either.
  EXPECT_FALSE(StateFolder::Open(dir.Str() + "/none", StateFolder::kRefuse, error));
  EXPECT_EQ(error, "state folder " + dir.Str() + "/none: No such file or directory");
  EXPECT_FALSE(StateFolder::OfFile(dir.Str() + "/none/x.state", error));
  EXPECT_FALSE(fs::exists(dir.Path() / "none")) << "the scheduler's folder is never made";
}

// A fleet of `jobs` jobs, its state file about 100 bytes a job.
FleetState AFleet(int jobs) {
  Plan plan;
  plan.session = "night";
  plan.log = "/var/log/kavendo/runs.log";
  for (int i = 1; i <= jobs; ++i)
    plan.jobs.push_back({i, "mill-" + std::to_string(i), "a.640", "COM2:", "/dev/ttyUSB0", "u0"});
  return NewFleet(plan, {});
}

// `folder_` is declared after `dir_`, so it is destroyed first and the opened folder is let go
// before its directory. SetUp opens with kRefuse because the directory is there already.
class StateWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    folder_ = StateFolder::Open(dir_.Str(), StateFolder::kRefuse, error);
    ASSERT_TRUE(folder_) << error;
  }

  // The folder's names but `keep`.
  std::vector<std::string> OtherNames(const std::vector<std::string>& keep) const {
    // An empty result means that nothing beyond `keep` is in the folder, which is how the tests
    // find a forgotten temporary file.
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_.Path())) {
      const std::string name = e.path().filename().string();
      if (std::find(keep.begin(), keep.end(), name) == keep.end()) names.push_back(name);
    }
    return names;
  }

  ktest::TempDir dir_;
  std::optional<StateFolder> folder_;
};

TEST_F(StateWriteTest, NoLinkOrFileAnotherPutThereIsWrittenThrough) {
  dir_.WriteFile("victim", "theirs\n");
  dir_.WriteFile("planted", "planted\n");
  // Both the final name and a likely temporary name are links to `victim`, so a write through
  // either would change its text.
  fs::create_symlink(dir_.Path() / "victim", dir_.Path() / "s.state.new");
  fs::create_symlink(dir_.Path() / "victim", dir_.Path() / "s.state");
  const FleetState state = AFleet(2);
  ASSERT_TRUE(WriteState(*folder_, "s.state", state));
  EXPECT_EQ(ktest::ReadWholeFile(dir_.Path() / "victim"), "theirs\n");
  EXPECT_EQ(ktest::ReadWholeFile(dir_.Path() / "planted"), "planted\n");
  EXPECT_FALSE(fs::is_symlink(dir_.Path() / "s.state")) << "the link itself is replaced";
  EXPECT_EQ(ktest::ReadWholeFile(dir_.Path() / "s.state"), StateText(state));
  EXPECT_EQ(ModeOf(dir_.Path() / "s.state"), 0600u);
  EXPECT_EQ(OtherNames({"victim", "planted", "s.state.new", "s.state"}), std::vector<std::string>{})
      << "no temporary left";

  // Whatever the next names are, one another has made is passed over.
  const std::vector<std::string> names = {"s.state.new", "planted", "mine"};
  // The names come in order: the link, the planted file, then a free one. `made` can be "mine"
  // only if the first two were tried, found taken and passed over. The modulo keeps the index in
  // range however often it is asked.
  std::size_t next = 0;
  std::string made;
  const pc::UniqueFd fd =
      folder_->MakeUniqueFile("", "", made, [&] { return names[next++ % names.size()]; });
  ASSERT_TRUE(fd);
  EXPECT_EQ(made, "mine");
  ASSERT_EQ(write(fd.Get(), "x", 1), 1);
  EXPECT_EQ(ktest::ReadWholeFile(dir_.Path() / "victim"), "theirs\n");
  EXPECT_EQ(ktest::ReadWholeFile(dir_.Path() / "planted"), "planted\n");
}

TEST_F(StateWriteTest, AShortWriteFailsAndKeepsTheOldState) {
  const FleetState old_state = AFleet(3);
  ASSERT_TRUE(WriteState(*folder_, "s.state", old_state));
  const FleetState bigger = AFleet(40);
  // Past 3000 bytes the new state cannot fit the 2048 allowed below, so the write must stop part
  // way.
  ASSERT_GT(StateText(bigger).size(), 3000u);
  // The size limit is put on a child process, so the tests that follow in this one are not bound
  // by it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As under `ulimit -f 2`: the write stops at 2 KB, with EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    // Passing the limit raises SIGXFSZ, which by default ends the process. With the signal ignored
    // the write itself fails, and WriteState can clean up and return false.
    const rlimit limit{2048, 2048};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The exit status is 0 when the write failed, as it should. _exit runs no destructors or exit
    // handlers, so the child does not tear down the fixture that the parent still uses.
    _exit(WriteState(*folder_, "s.state", bigger) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write said it failed";
  const std::optional<FleetState> back = ReadState(dir_.Str() + "/s.state");
  ASSERT_TRUE(back) << ktest::ReadWholeFile(dir_.Path() / "s.state");
  EXPECT_EQ(StateText(*back), StateText(old_state));
  EXPECT_EQ(OtherNames({"s.state"}), std::vector<std::string>{}) << "no temporary left";
}

}  // namespace
}  // namespace fleet
