#include "pc/process/standard_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool IsDevNull(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 &&
         minor(st.st_rdev) == 3;
}

// In a child, since the test closes its own standard descriptors. The exit code
// is a bit mask of what went wrong.
int RunInChild(const bool (&closed)[3]) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Open ones that are not /dev/null, whatever the test runner gave us.
    const int zero = open("/dev/zero", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(zero, fd);
    const int keep = zero;  // an open descriptor that must stay as it is
    for (int fd = 0; fd <= 2; ++fd)
      if (closed[fd]) close(fd);
    pc::OpenClosedStandardDescriptors();
    int faults = 0;
    for (int fd = 0; fd <= 2; ++fd) {
      if (closed[fd] && !IsDevNull(fd)) faults |= 1 << fd;
      if (!closed[fd] && IsDevNull(fd)) faults |= 8;
    }
    if (closed[0] && (fcntl(0, F_GETFL) & O_ACCMODE) != O_RDONLY) faults |= 16;
    if (fcntl(keep, F_GETFD) == -1) faults |= 32;
    // A file opened now may not take a standard number.
    if (open("/dev/zero", O_RDONLY) <= 2) faults |= 64;
    _exit(faults);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(OpenClosedStandardDescriptors, FillsEachClosedOneWithDevNull) {
  const bool cases[][3] = {
      {true, false, false}, {false, true, false}, {false, false, true},
      {true, true, true},   {false, true, true},  {false, false, false},
  };
  for (const auto& closed : cases)
    EXPECT_EQ(RunInChild(closed), 0) << "closed " << closed[0] << closed[1] << closed[2];
}

}  // namespace
