// The shared-folder rule on every part of a path, not the last alone: a link
// another user planted in a folder they may write is refused wherever it lies,
// also when a trusted link leads on to it; a link the rule trusts is walked on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "ordinary_user.h"
#include "pc/shared_folder_open.h"
#include "temp_files.h"

namespace {

using pc::OpenFor;

constexpr char kSymlink[] = "a symbolic link in a folder others may write; not followed";

struct Link {
  const char* name;    // in the scratch folder
  const char* target;  // "@" stands for the scratch folder's own path
  bool by_other;       // planted by the ordinary user, else by this one
};

struct Case {
  const char* what;
  std::vector<Link> links;
  const char* path;  // under the scratch folder
  OpenFor how;
  const char* refused_at;  // the part named in the refusal; "" the path's own last part;
                           // nullptr: opened
  const char* secret_after;
  friend void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }
};

std::string Expand(const std::string& text, const std::string& dir) {
  std::string out;
  for (const char ch : text) out += ch == '@' ? dir : std::string(1, ch);
  return out;
}

class PathLinksTest : public ::testing::TestWithParam<Case> {};

// The scratch folder holds rootdir/secret (this user's alone), grp (root and
// the other user's group may write it, 0775: the kernel's protected_symlinks
// leaves it alone), theirs (the other user's, 0755) and mine (this user's, 0755).
TEST_P(PathLinksTest, RefusesAnotherUsersLinkOnAnyPart) {
  const Case& c = GetParam();
  const std::optional<ktest::PtyOptions::User> other = ktest::OrdinaryUser();
  if (geteuid() != 0 || !other) GTEST_SKIP() << "only root can plant a link as another user";
  ktest::TempDir dir;
  const std::string d = dir.Str();
  dir.WriteFile("rootdir/secret", "secret\n");
  ASSERT_EQ(chmod((d + "/rootdir").c_str(), 0700), 0);
  for (const char* folder : {"grp", "theirs", "mine"}) dir.MakeDir(folder);
  ASSERT_EQ(chown((d + "/grp").c_str(), 0, other->gid), 0);
  ASSERT_EQ(chmod((d + "/grp").c_str(), 0775), 0);
  ASSERT_EQ(chown((d + "/theirs").c_str(), other->uid, other->gid), 0);
  ASSERT_EQ(chmod((d + "/theirs").c_str(), 0755), 0);
  ASSERT_EQ(chmod((d + "/mine").c_str(), 0755), 0);
  for (const Link& link : c.links) {
    const std::string name = d + "/" + link.name;
    ASSERT_EQ(symlink(Expand(link.target, d).c_str(), name.c_str()), 0) << name;
    if (link.by_other) {
      ASSERT_EQ(lchown(name.c_str(), other->uid, other->gid), 0);
    }
  }

  const pc::OpenedFile opened = pc::OpenForWriting(d + "/" + c.path, c.how);
  if (c.refused_at != nullptr) {
    EXPECT_EQ(opened.fd, -1);
    const std::string at = *c.refused_at ? " (" + d + "/" + c.refused_at + ")" : "";
    EXPECT_EQ(opened.refused, kSymlink + at) << opened.error;
  } else {
    ASSERT_GE(opened.fd, 0) << opened.error << " " << opened.refused;
    EXPECT_EQ(write(opened.fd, "X", 1), 1);
    close(opened.fd);
  }
  EXPECT_EQ(ktest::ReadWholeFile(d + "/rootdir/secret"), c.secret_after);
  std::vector<std::string> in_rootdir;
  for (const auto& entry : std::filesystem::directory_iterator(d + "/rootdir"))
    in_rootdir.push_back(entry.path().filename().string());
  EXPECT_EQ(in_rootdir, std::vector<std::string>{"secret"}) << "a file was made there";
}

constexpr OpenFor kAppend = OpenFor::kAppend, kNew = OpenFor::kNew;

INSTANTIATE_TEST_SUITE_P(
    EveryPart, PathLinksTest,
    ::testing::Values(
        Case{"another's link on the way, in a group-writable folder",
             {{"grp/sub", "../rootdir", true}},
             "grp/sub/run.log",
             kAppend,
             "grp/sub",
             "secret\n"},
        Case{"another's link on the way, made new",
             {{"grp/sub", "../rootdir", true}},
             "grp/sub/secret",
             kNew,
             "grp/sub",
             "secret\n"},
        Case{"another's link, the last part, in their own folder",
             {{"theirs/tr.txt", "../rootdir/secret", true}},
             "theirs/tr.txt",
             kNew,
             "",
             "secret\n"},
        Case{"another's link on the way, in their own folder",
             {{"theirs/sub", "@/rootdir", true}},
             "theirs/sub/secret",
             kAppend,
             "theirs/sub",
             "secret\n"},
        Case{"this user's link on to another's folder link",
             {{"grp/out.log", "evil/secret", false}, {"grp/evil", "../rootdir", true}},
             "grp/out.log",
             kAppend,
             "grp/evil",
             "secret\n"},
        Case{"this user's link on to another's file link",
             {{"grp/out.log", "evil.log", false}, {"grp/evil.log", "@/rootdir/secret", true}},
             "grp/out.log",
             kNew,
             "grp/evil.log",
             "secret\n"},
        // Another's link in a folder only this user may write, absolute, then
        // this user's link in a shared one, through "..".
        Case{"links the rule trusts, on every part",
             {{"mine/to-grp", "@/grp", true}, {"grp/up", "../mine/../rootdir", false}},
             "mine/to-grp/up/secret",
             kAppend,
             nullptr,
             "secret\nX"},
        Case{"a trusted last link, made new in place",
             {{"mine/to-grp", "@/grp", true}, {"grp/tr.txt", "../rootdir/secret", false}},
             "mine/to-grp/tr.txt",
             kNew,
             nullptr,
             "X"}),
    [](const auto& test) { return ktest::CaseName(test.param.what); });

// The kernel's own links (/dev/stderr, /proc/self/fd/N) name what a descriptor
// was opened on, not always a path: they are still followed.
TEST(PathLinksTest, FollowsTheKernelsOwnLinks) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pc::OpenedFile opened =
      pc::OpenForWriting("/proc/self/fd/" + std::to_string(pipe_ends[1]), OpenFor::kNew);
  ASSERT_GE(opened.fd, 0) << opened.error << " " << opened.refused;
  EXPECT_EQ(write(opened.fd, "X", 1), 1);
  char got = 0;
  EXPECT_EQ(read(pipe_ends[0], &got, 1), 1);
  EXPECT_EQ(got, 'X');
  close(opened.fd);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

}  // namespace
