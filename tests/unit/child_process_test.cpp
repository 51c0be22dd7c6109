#include "pc/process/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pc/process/unique_fd.h"

namespace pc {
namespace {

using Clock = ChildProcess::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

ChildProcess Shell(const std::string& script, const ChildIo& io = {}) {
  std::string error;
  ChildProcess child = ChildProcess::Start({"/bin/sh", "-c", script}, io, error);
  EXPECT_TRUE(child.Running()) << error;
  return child;
}

// The status as a shell gives it; a child past its deadline is still running
// and is left for its owner, who kills and reaps it.
TEST(ChildProcessTest, WaitsWithADeadlineAndNeverLeavesAChild) {
  struct Row {
    const char* script;
    std::optional<int> status;
  };
  const Row rows[] = {{"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}, {"exec sleep 30", {}}};
  for (const Row& row : rows) {
    ChildProcess child = Shell(row.script);
    const auto started = Clock::now();
    EXPECT_EQ(child.Wait(Clock::now() + milliseconds(300)), row.status) << row.script;
    EXPECT_LT(Clock::now() - started, seconds(10)) << row.script;
    const pid_t pid = child.Pid();
    { ChildProcess gone = std::move(child); }
    // Reaped: no such child is left to wait for.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << row.script;
  }
}

// Only 0-2 reach the child, with signals of its own: a descriptor this process
// holds open does not, and a blocked or ignored signal is not passed on.
TEST(ChildProcessTest, TheChildGetsNothingButItsStandardDescriptors) {
  Pipe pipe = MakePipe();
  ASSERT_TRUE(pipe.read && pipe.write);
  // Not close-on-exec, as a lock given through `flock LOCK cmd` is not.
  const UniqueFd held(fcntl(pipe.read.Get(), F_DUPFD, 40));
  ASSERT_GE(held.Get(), 40);
  Pipe out = MakePipe();
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigprocmask(SIG_BLOCK, &block, &saved);
  signal(SIGPIPE, SIG_IGN);
  ChildIo io;
  io.out = out.write.Get();
  ChildProcess child = Shell("ls /proc/self/fd; grep -E '^(SigBlk|SigIgn)' /proc/self/status", io);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  signal(SIGPIPE, SIG_DFL);
  out.write.Reset();
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(out.read.Get(), buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(child.Wait(Clock::now() + seconds(10)), 0);
  EXPECT_EQ(text.find(std::to_string(held.Get()) + "\n"), std::string::npos) << text;
  auto mask = [&](const std::string& name) {
    const std::size_t at = text.find(name + ":\t");
    return at == std::string::npos ? ~0ULL
                                   : std::stoull(text.substr(at + name.size() + 2), nullptr, 16);
  };
  const unsigned long long term = 1ULL << (SIGTERM - 1), pipe_bit = 1ULL << (SIGPIPE - 1);
  EXPECT_EQ(mask("SigBlk") & term, 0u) << text;
  EXPECT_EQ(mask("SigIgn") & pipe_bit, 0u) << text;
}

TEST(ChildProcessTest, AProgramIsLookedUpOnPathOnce) {
  EXPECT_EQ(FindOnPath("sh").empty(), false);
  EXPECT_EQ(FindOnPath("/bin/sh"), "/bin/sh");
  EXPECT_EQ(FindOnPath("no-such-program-anywhere"), "");
  std::string error;
  ChildProcess missing = ChildProcess::Start({"/no/such/program"}, {}, error);
  EXPECT_FALSE(missing.Running());
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace pc
