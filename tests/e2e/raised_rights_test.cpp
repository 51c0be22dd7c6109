// A program started with more rights than its user's (a copy installed
// set-user-ID or set-group-ID) refuses to run: one line, status 1, and not a
// setting read, so that nothing the user could not read reaches a message.
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "harness.h"

namespace ktest {
namespace {

// The copy of `program` in `dir` that runs with raised rights: as root,
// set-user-ID to the ordinary user; otherwise set-group-ID to a supplementary
// group other than the real one. "" with the reason in `why` where none can be.
std::string RaisedCopy(const TempDir& dir, const std::string& program, std::string& why) {
  if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1) {
    why = "no_new_privs is set: the kernel raises no rights at exec";
    return "";
  }
  struct statvfs fs {};
  if (statvfs(dir.Str().c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID) != 0) {
    why = dir.Str() + " is on a nosuid mount";
    return "";
  }
  uid_t owner = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
  mode_t mode = 0;
  if (geteuid() == 0) {
    const std::optional<PtyOptions::User> user = OrdinaryUser();
    if (!user) {
      why = "no ordinary user to give the copy to";
      return "";
    }
    owner = user->uid;
    mode = 04755;
  } else {
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)) + 1);
    groups.resize(
        static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    for (gid_t g : groups)
      if (g != getgid()) group = g;
    if (group == static_cast<gid_t>(-1)) {
      why = "this user has no supplementary group to give the copy";
      return "";
    }
    mode = 02755;
  }
  const std::filesystem::path copy = dir.Path() / std::filesystem::path(program).filename();
  std::filesystem::copy_file(program, copy);
  // chown clears the set-ID bits, so they come after it.
  if (chown(copy.c_str(), owner, group) != 0 || chmod(copy.c_str(), mode) != 0) {
    why = "cannot make " + copy.string() + " set-ID";
    return "";
  }
  return copy.string();
}

struct Program {
  const char* name;
  const char* binary;
};

class RaisedRights : public ::testing::TestWithParam<Program> {};

TEST_P(RaisedRights, SaysSoAndEndsBeforeReadingASetting) {
  TempDir dir;
  std::string why;
  const std::string copy = RaisedCopy(dir, GetParam().binary, why);
  if (copy.empty()) GTEST_SKIP() << why;
  // A settings file that would be refused, loudly, if it were read.
  dir.WriteFile("kavendo.conf", "the first line of a file only its owner may read\n");
  PtyOptions options = KavendoRun(dir, {"--version"});
  options.program = copy;
  options.env["KAVENDO_SYSTEM_CONF"] = dir.Str() + "/kavendo.conf";
  options.stdout_file = dir.Str() + "/stdout";
  options.stderr_file = dir.Str() + "/stderr";
  PtyProcess run(options);
  const std::optional<ExitStatus> status = run.WaitExit();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, ExitStatus::Code(1));
  EXPECT_EQ(ReadWholeFile(options.stderr_file),
            std::string(GetParam().name) +
                ": started with more rights than its user's (set-user-ID, set-group-ID or "
                "capabilities); it runs only with the rights of the user who starts it\n");
  EXPECT_EQ(ReadWholeFile(options.stdout_file), "");
  EXPECT_EQ(run.Output(), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, RaisedRights,
                         ::testing::Values(Program{"kavendo", KAVENDO_BINARY},
                                           Program{"kavendo-device", KAVENDO_DEVICE_BINARY},
                                           Program{"kavendo-fleet", KAVENDO_FLEET_BINARY}),
                         [](const auto& test) { return CaseName(test.param.name); });

}  // namespace
}  // namespace ktest
