/*
 * Pins the exact wording shown when a serial line can't be opened or is lost, and the advice given
 * when access is denied. LineErrorMessage joins port, path and reason into one line, with an
 * optional detail; AccessAdvice derives such a detail from a device's stat record. The tests fill
 * that record by hand, so no real device is needed.
 */
#include "pc/line/line_messages.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pc/local_line/line_access.h"

namespace pc {
namespace {

TEST(LineErrorMessageTest, NamesPortPathAndReason) {
  struct Case {
    int error;
    bool lost;
    const char* message;
  };
  const Case cases[] = {
      {ENOENT, false, "kavendo: COM2 (/dev/ttyUSB0): No such file or directory"},
      {EACCES, false, "kavendo: COM2 (/dev/ttyUSB0): Permission denied"},
      {EBUSY, false, "kavendo: COM2 (/dev/ttyUSB0) is locked by another process"},
      {EWOULDBLOCK, false, "kavendo: COM2 (/dev/ttyUSB0) is locked by another process"},
      {ENOTTY, false,
       "kavendo: COM2 (/dev/ttyUSB0): not a serial line (Inappropriate ioctl for device)"},
      {EIO, true, "kavendo: COM2 (/dev/ttyUSB0): line lost - Input/output error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LineErrorMessage("COM2", "/dev/ttyUSB0", c.error, c.lost), c.message);
  }
  // What the detail does depends on the error: for a busy line it replaces the "locked by another
  // process" wording, while for a denied one it follows the reason after a dash.
  EXPECT_EQ(LineErrorMessage("COM2", "/dev/ttyUSB0", EBUSY, false, "process 7 (minicom)"),
            "kavendo: COM2 (/dev/ttyUSB0) is in use by process 7 (minicom)");
  EXPECT_EQ(LineErrorMessage("COM2", "/dev/ttyUSB0", EACCES, false, "only root may open it"),
            "kavendo: COM2 (/dev/ttyUSB0): Permission denied - only root may open it");
  // The path and name come from outside: they reach the terminal escaped.
  EXPECT_EQ(LineErrorMessage("COM2\x1b[2J", "/x\x1b]2;PWNED\a", ENOENT, false),
            "kavendo: COM2\\x1B[2J (/x\\x1B]2;PWNED\\x07): No such file or directory");
}

// The advice follows the device's own owner, group and mode: a group to join
// only where that group may read and write and is not root's.
TEST(AccessAdviceTest, NamesTheGroupThatMayOrSaysOnlyRootMay) {
  // IDs expected to have no account or group entry, so the advice has to fall back to the bare
  // number.
  constexpr uid_t kNoSuchUser = 54321;
  constexpr gid_t kNoSuchGroup = 54321;
  struct Case {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    std::string advice;
  };
  // The group must have both bits: 0660 passes, while 0640 lacks write and 0620 lacks read. With
  // 0620 the owner can still read and write, so a non-root owner is named; with 0000 even that
  // owner is shut out and only root remains.
  std::vector<Case> cases = {
      {0, kNoSuchGroup, 0660, "add your user to group 54321"},
      {0, 0, 0660, "only root may open it"},
      {0, kNoSuchGroup, 0600, "only root may open it"},
      {0, kNoSuchGroup, 0640, "only root may open it"},
      {kNoSuchUser, kNoSuchGroup, 0620, "only its owner user 54321 and root may open it"},
      {kNoSuchUser, kNoSuchGroup, 0000, "only root may open it"},
  };
  // Runs only where the system has this group, since the advice prints its name in place of a
  // number.
  if (const group* dialout = getgrnam("dialout"); dialout != nullptr) {
    cases.push_back({0, dialout->gr_gid, 0660, "add your user to the dialout group"});
  }
  for (const Case& c : cases) {
    struct stat st {};
    st.st_uid = c.uid;
    st.st_gid = c.gid;
    st.st_mode = S_IFCHR | c.mode;
    EXPECT_EQ(AccessAdvice(st), c.advice) << c.uid << ":" << c.gid << " " << std::oct << c.mode;
  }
}

}  // namespace
}  // namespace pc
