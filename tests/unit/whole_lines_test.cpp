// Two writers appending to one run log on a disk that fills: once it is full,
// the log's last page still has room for a part of most lines, and every line
// is in the file whole or not at all, and just when its writer was told it went
// in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pc/side_file.h"
#include "small_tmpfs.h"
#include "temp_files.h"

namespace {

constexpr int kLinesEach = 400;

// Each line unique, and of a length that moves where the disk ends in it.
std::string LineOf(int writer, int i) {
  return "writer=" + std::to_string(writer) + " line=" + std::to_string(i) + " " +
         std::string(static_cast<std::size_t>(40 + (i * 37 + writer * 11) % 300), 'x') + " end";
}

// A run's way with the log, again and again; the lines taken are listed in
// `taken`, one a line.
void Writer(int writer, const std::string& log, const std::string& taken) {
  std::ofstream out(taken);
  for (int i = 0; i < kLinesEach; ++i) {
    pc::SideFile file("run log", "this run's line is not in it");
    if (file.Open(log, pc::OpenFor::kAppend) && file.AppendLine(LineOf(writer, i)))
      out << LineOf(writer, i) << "\n";
  }
}

pid_t Start(const std::function<void()>& work) {
  const pid_t pid = fork();
  if (pid == 0) {
    work();
    _exit(0);
  }
  return pid;
}

TEST(WholeLinesTest, TwoWritersOnAFillingDiskLeaveOnlyWholeLines) {
  ktest::TempDir dir;
  const std::string folder = dir.Str() + "/small";
  const ktest::SmallTmpfs small(folder, "size=16k");
  if (!small.Mounted()) GTEST_SKIP() << small.WhyNot();
  const std::string log = folder + "/run.log";
  const pid_t first = Start([&] { Writer(1, log, dir.Str() + "/taken1"); });
  const pid_t second = Start([&] { Writer(2, log, dir.Str() + "/taken2"); });
  for (const pid_t pid : {first, second}) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::multiset<std::string> taken;
  for (const char* name : {"/taken1", "/taken2"}) {
    std::istringstream in(ktest::ReadWholeFile(dir.Str() + name));
    for (std::string line; std::getline(in, line);) taken.insert(line);
  }
  const std::string text = ktest::ReadWholeFile(log);
  ASSERT_TRUE(text.empty() || text.back() == '\n') << "the log ends in a part of a line";
  std::multiset<std::string> in_log;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) in_log.insert(line);
  EXPECT_EQ(in_log, taken);
  EXPECT_GT(text.size(), 16384u - 400u) << "the disk never filled";
}

// Another appender holds the lock while its write took a part of its line,
// and cuts that part back before it lets go: the line after it is written once
// it has, on a line of its own and not glued to a fragment that is gone.
TEST(WholeLinesTest, AnotherAppendersUndoIsLetFinishFirst) {
  ktest::TempDir dir;
  const std::string log = dir.WriteFile("run.log", "earlier\n").string();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t other = Start([&] {
    const int fd = open(log.c_str(), O_WRONLY | O_APPEND);
    flock(fd, LOCK_EX);
    const bool wrote = write(fd, "a part of a li", 14) == 14;
    const bool told = write(ready[1], "x", 1) == 1;
    usleep(3000);
    const bool cut = ftruncate(fd, 8) == 0;
    _exit(wrote && told && cut ? 0 : 1);
  });
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  pc::SideFile file("run log", "this run's line is not in it");
  ASSERT_TRUE(file.Open(log, pc::OpenFor::kAppend));
  EXPECT_TRUE(file.AppendLine("this run"));
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ktest::ReadWholeFile(log), "earlier\nthis run\n");
  close(ready[0]);
  close(ready[1]);
}

// A lock that another program never lets go holds no run: the line goes in
// without it.
TEST(WholeLinesTest, ALockNeverLetGoHoldsNoLine) {
  ktest::TempDir dir;
  const std::string log = dir.WriteFile("run.log", "earlier\n").string();
  const int holder = open(log.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  pc::SideFile file("run log", "this run's line is not in it");
  ASSERT_TRUE(file.Open(log, pc::OpenFor::kAppend));
  EXPECT_TRUE(file.AppendLine("this run"));
  EXPECT_EQ(ktest::ReadWholeFile(log), "earlier\nthis run\n");
  close(holder);
}

}  // namespace
