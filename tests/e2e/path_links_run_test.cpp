// A run whose log and trace lie past a link another user planted: the run
// completes as ever, writes nothing where the link leads, and names the part
// of the path it refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "harness.h"

namespace ktest {
namespace {

constexpr char kRefused[] = "a symbolic link in a folder others may write; not followed";

class PathLinksRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    other_ = OrdinaryUser();
    if (geteuid() != 0 || !other_) GTEST_SKIP() << "only root can plant a link as another user";
    dir_.WriteFile("x.640", "ab\x04");
    dir_.WriteFile("pelm/info/x.inf", kThreeLineInfoFile);
    dir_.WriteFile("rootdir/run.log", "root's log\n");
    dir_.WriteFile("rootdir/tr.txt", "root's trace\n");
    dir_.WriteFile("victim2", "root's file\n");
  }

  void PlantLink(const std::string& name, const std::string& target) {
    const std::string path = dir_.Str() + "/" + name;
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    ASSERT_EQ(lchown(path.c_str(), other_->uid, other_->gid), 0);
  }

  // A run with the log and trace at these paths, from the scratch folder; its
  // standard error.
  std::string Run(const std::string& log, const std::string& trace) {
    DeviceProcess device(KAVENDO_DEVICE_BINARY);
    PtyOptions options = UploadRun(dir_, "x.640", device.LinePath());
    options.env["KAVENDO_LOG"] = log;
    options.env["KAVENDO_TRACE"] = trace;
    options.stderr_file = dir_.Str() + "/stderr";
    PtyProcess run(options);
    EXPECT_TRUE(EndsNormally(run));
    return ReadWholeFile(options.stderr_file);
  }

  TempDir dir_;
  std::optional<PtyOptions::User> other_;
};

// root:group 0775, a folder the kernel's protected_symlinks does not cover.
TEST_F(PathLinksRunTest, ALinkOnTheWayInAGroupWritableFolder) {
  dir_.MakeDir("sh/grp");
  ASSERT_EQ(chown((dir_.Str() + "/sh/grp").c_str(), 0, other_->gid), 0);
  ASSERT_EQ(chmod((dir_.Str() + "/sh/grp").c_str(), 0775), 0);
  PlantLink("sh/grp/sub", "../../rootdir");
  const std::string said = Run("sh/grp/sub/run.log", "sh/grp/sub/tr.txt");
  const std::string at = std::string(kRefused) + " (sh/grp/sub)\n";
  EXPECT_NE(said.find("kavendo: trace sh/grp/sub/tr.txt: " + at), std::string::npos) << said;
  EXPECT_NE(said.find("kavendo: run log sh/grp/sub/run.log: " + at), std::string::npos) << said;
  EXPECT_EQ(ReadWholeFile(dir_.Path() / "rootdir/run.log"), "root's log\n");
  EXPECT_EQ(ReadWholeFile(dir_.Path() / "rootdir/tr.txt"), "root's trace\n");
}

// The owner of a folder may write in it, but not with this run's rights.
TEST_F(PathLinksRunTest, ALinkByTheOwnerOfTheFolder) {
  dir_.MakeDir("theirs");
  ASSERT_EQ(chown((dir_.Str() + "/theirs").c_str(), other_->uid, other_->gid), 0);
  ASSERT_EQ(chmod((dir_.Str() + "/theirs").c_str(), 0755), 0);
  PlantLink("theirs/tr.txt", "../victim2");
  const std::string said = Run("run.log", "theirs/tr.txt");
  EXPECT_EQ(said, "kavendo: trace theirs/tr.txt: " + std::string(kRefused) + "\n");
  EXPECT_EQ(ReadWholeFile(dir_.Path() / "victim2"), "root's file\n");
}

}  // namespace
}  // namespace ktest
