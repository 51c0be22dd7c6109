/*
 * Checks which names pc::OpenForWriting will open in folders of differing ownership and mode, and
 * what a write through the opened descriptor reaches. Each table row has its own temporary tree: a
 * "secret" file, and beside it a "shared" folder holding the one name to be opened. The test fills
 * the folder, sets owners and then the mode, makes the call, and compares the outcome and the file
 * contents with the row. Rows that give something to another user run only as root.
 */
#include "pc/shared_folder_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>

#include "case_name.h"
#include "ordinary_user.h"
#include "temp_files.h"

namespace {

using pc::OpenFor;

// These three are the expected values of opened.refused, so a change of wording there needs the
// same change here.
constexpr char kSymlink[] = "a symbolic link in a folder others may write; not followed";
constexpr char kHardLink[] =
    "a file with more than one link in a folder others may write; not written";
constexpr char kOwner[] = "a file owned by another user in a folder others may write; not written";

// The first two lead to the secret's content, by path or as a second name for the same inode.
// kFile is a separate file that starts as "old\n", so the secret must stay untouched in its rows.
enum class Side { kLinkToSecret, kHardLinkToSecret, kFile };
// Who owns a name: this user, the ordinary user, or a third one (root only).
enum class Who { kUser, kOther, kThird };

struct Case {
  const char* what;
  mode_t folder_mode;
  Who folder_owner;
  Side side;
  Who side_owner;
  OpenFor how;
  const char* refused;  // nullptr: opened and written
  // Checked in refused rows too, where it must still be "secret\n": a refusal that had already
  // truncated or written the file would fail here.
  const char* secret_after;
  const char* side_after;  // what the name reads as afterwards; nullptr: not checked
  // GoogleTest finds this by argument-dependent lookup and prints the sentence instead of the
  // struct's raw bytes.
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }
};

// `other` matters only for kOther. The third user needs no account, since chown takes a bare
// number.
uid_t UidOf(Who who, uid_t other) {
  return who == Who::kUser ? geteuid() : who == Who::kOther ? other : 4242;
}

// Each row becomes a test of its own, so a skip or a failed ASSERT ends that row and the others
// still run.
class SharedFolderOpenTest : public ::testing::TestWithParam<Case> {};

// A folder holds `side`, a name for the file to write; "secret" beside the
// folder stands for a file its owner alone may write.
TEST_P(SharedFolderOpenTest, FollowsAndWritesOnlyWhatTheRuleAllows) {
  const Case& c = GetParam();
  const bool needs_root = c.folder_owner != Who::kUser || c.side_owner != Who::kUser;
  const std::optional<ktest::PtyOptions::User> other = ktest::OrdinaryUser();
  if (needs_root && (geteuid() != 0 || !other)) GTEST_SKIP() << "only root can give a file away";
  // The 0 never reaches chown: without an ordinary user, only rows where both owners are kUser get
  // past the skip, and UidOf ignores `other` for those.
  const uid_t other_uid = other ? other->uid : 0;
  ktest::TempDir dir;
  dir.WriteFile("secret", "secret\n");
  const std::string secret = dir.Str() + "/secret";
  const std::string folder = dir.Str() + "/shared";
  const std::string side = folder + "/side";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  switch (c.side) {
    case Side::kLinkToSecret:
      ASSERT_EQ(symlink(secret.c_str(), side.c_str()), 0);
      break;
    case Side::kHardLinkToSecret:
      ASSERT_EQ(link(secret.c_str(), side.c_str()), 0);
      break;
    case Side::kFile:
      dir.WriteFile("shared/side", "old\n");
      break;
  }
  // lchown changes the link itself; chown would follow it and give the secret away instead. A
  // group of -1 leaves the group as it is.
  ASSERT_EQ(lchown(side.c_str(), UidOf(c.side_owner, other_uid), static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chown(folder.c_str(), UidOf(c.folder_owner, other_uid), static_cast<gid_t>(-1)), 0);
  // chmod sets the exact mode, which mkdir can't promise because the umask cuts bits from it:
  // under umask 022, 0777 would become 0755 and the row would test a private folder.
  ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);

  const pc::OpenedFile opened = pc::OpenForWriting(side, c.how);
  if (c.refused != nullptr) {
    EXPECT_EQ(opened.fd, -1);
    EXPECT_EQ(opened.refused, c.refused) << opened.error;
  } else {
    ASSERT_GE(opened.fd, 0) << opened.error << " " << opened.refused;
    // One byte tells the two ways of opening apart: through a followed link, kAppend leaves
    // "secret\nX" and kNew leaves "X".
    EXPECT_EQ(write(opened.fd, "X", 1), 1);
    close(opened.fd);
  }
  EXPECT_EQ(ktest::ReadWholeFile(secret), c.secret_after);
  if (c.side_after != nullptr) {
    EXPECT_EQ(ktest::ReadWholeFile(side), c.side_after);
  }
}

constexpr OpenFor kAppend = OpenFor::kAppend, kNew = OpenFor::kNew;
constexpr Who kUser = Who::kUser, kOther = Who::kOther, kThird = Who::kThird;
constexpr Side kLink = Side::kLinkToSecret, kHard = Side::kHardLinkToSecret, kFile = Side::kFile;

// A folder counts as shared if its group or others may write (0775, 0777, 01777 alike), or if
// another user owns it, even at 0755. There a symbolic link is followed only if this user made it,
// while a second hard link is refused even when the user owns everything. In a private folder both
// are accepted, but kNew on a hard link must give the name a new file: "side" reads "X" and the
// secret keeps its text. CaseName turns each sentence into a test name, and GoogleTest needs those
// names to be unique.
INSTANTIATE_TEST_SUITE_P(
    Rule, SharedFolderOpenTest,
    ::testing::Values(Case{"a link by another in a folder all may write", 0777, kUser, kLink,
                           kOther, kAppend, kSymlink, "secret\n", nullptr},
                      Case{"a link by another in a sticky folder, made new", 01777, kUser, kLink,
                           kOther, kNew, kSymlink, "secret\n", nullptr},
                      Case{"a link by another in a folder its group may write", 0775, kUser, kLink,
                           kOther, kAppend, kSymlink, "secret\n", nullptr},
                      Case{"a link by a third user in a folder another owns", 0755, kOther, kLink,
                           kThird, kAppend, kSymlink, "secret\n", nullptr},
                      // Not root, and not this user: their folder, but this run's rights.
                      Case{"a link by the folder's owner", 0755, kOther, kLink, kOther, kAppend,
                           kSymlink, "secret\n", nullptr},
                      Case{"a link by the user in a shared folder", 0777, kUser, kLink, kUser,
                           kAppend, nullptr, "secret\nX", nullptr},
                      Case{"a link by the user in a shared folder, made new", 0777, kUser, kLink,
                           kUser, kNew, nullptr, "X", nullptr},
                      Case{"a link by another in a private folder", 0755, kUser, kLink, kOther,
                           kAppend, nullptr, "secret\nX", nullptr},
                      Case{"a link by the user in a private folder, made new", 0700, kUser, kLink,
                           kUser, kNew, nullptr, "X", nullptr},
                      Case{"a hard link in a shared folder", 0777, kUser, kHard, kUser, kAppend,
                           kHardLink, "secret\n", nullptr},
                      Case{"a hard link in a shared folder, made new", 0777, kUser, kHard, kUser,
                           kNew, kHardLink, "secret\n", nullptr},
                      Case{"a hard link in a private folder, made new", 0700, kUser, kHard, kUser,
                           kNew, nullptr, "secret\n", "X"},
                      Case{"a file of another in a shared folder", 0777, kUser, kFile, kOther,
                           kAppend, kOwner, "secret\n", "old\n"},
                      Case{"a file of another in a shared folder, made new", 0777, kUser, kFile,
                           kOther, kNew, kOwner, "secret\n", "old\n"},
                      Case{"a file of the user in a shared folder, made new", 0777, kUser, kFile,
                           kUser, kNew, nullptr, "secret\n", "X"}),
    [](const auto& test) { return ktest::CaseName(test.param.what); });

}  // namespace
