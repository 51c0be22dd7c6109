/*
 * Exercises opening, byte reads, line reads and closing of DOS-style text files against real
 * files, folders and FIFOs in a temporary folder that stands in for drive C. Each test works on
 * one shared TextFile, so its descriptor and read position carry over from call to call. Results
 * come back in the global pc::InOutRes, which a test sets to 0 again wherever an older error could
 * pass for the new one. The end of the input is no error: byte reads give 1Ah and line reads an
 * empty string, with InOutRes still 0. The FIFO tests add the wait hook, which decides how a read
 * without data goes on.
 */
#include "pc/dos/dos_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos/io_result.h"
#include "scoped_env.h"
#include "temp_files.h"

namespace {

namespace fs = std::filesystem;

class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("KAVENDO_DRIVE_C", root_);
    // InOutRes outlives the fixture, so an error left by an earlier test would fail the first
    // check for 0 here.
    pc::InOutRes = 0;
  }
  void TearDown() override {
    // Closes what a test left open, also after a failed assertion; -1 marks a file that is not
    // open.
    if (file_.fd >= 0) close(file_.fd);
    // A test may have taken the folder's permissions away; the clean-up needs them.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    pc::InOutRes = 0;
  }
  // Writes `bytes` to c:\name and opens it, expecting success.
  void OpenWith(const std::string& bytes, const std::string& name = "t.txt") {
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // before the file is opened for reading.
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
    pc::OpenForReading(file_, "c:\\" + name);
    ASSERT_EQ(pc::InOutRes, 0);
  }

  // The order of declaration counts: root_ is initialised from dir_, and members are destroyed in
  // reverse, so the folder goes last.
  ktest::TempDir dir_;
  const std::string root_ = dir_.Str();
  ktest::ScopedEnv env_;
  pc::TextFile file_;
};

TEST_F(DosFilesTest, OpenFailuresGiveDosErrors) {
  fs::create_directories(root_ + "/dir");
  struct OpenCase {
    const char* dos;
    int error;
  };
  // A folder gives 5, the root of the drive included. With c:\missing.txt just the last name is
  // absent, which gives 2; with c:\no\x the folder before it is absent, which gives 3.
  const OpenCase cases[] = {
      {"c:\\dir", 5}, {"c:\\", 5}, {"c:\\missing.txt", 2}, {"c:\\no\\x", 3}, {"c:\\dir\\e:\\x", 3},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.dos);
    pc::InOutRes = 0;
    pc::OpenForReading(file_, c.dos);
    EXPECT_EQ(pc::InOutRes, c.error);
    EXPECT_EQ(file_.fd, -1);
  }
}

TEST_F(DosFilesTest, OpenThroughAFileAsFolderIsPathNotFound) {
  OpenWith("x", "f.txt");
  pc::CloseFile(file_);
  pc::OpenForReading(file_, "c:\\f.txt\\y");
  EXPECT_EQ(pc::InOutRes, 3);
}

TEST_F(DosFilesTest, OpenWithoutReadPermissionIsAccessDenied) {
  // Root passes the permission checks, so the opens below would succeed.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::ofstream(root_ + "/secret.txt") << "x";
  fs::permissions(root_ + "/secret.txt", fs::perms::none);
  pc::OpenForReading(file_, "c:\\secret.txt");
  EXPECT_EQ(pc::InOutRes, 5);

  fs::create_directories(root_ + "/locked");
  std::ofstream(root_ + "/locked/x.txt") << "x";
  // The file inside stays readable, but the folder can no longer be searched. That has to give 5
  // as well, not the 3 of a missing folder.
  fs::permissions(root_ + "/locked", fs::perms::none);
  // Without this the 5 from the first open could satisfy the second check.
  pc::InOutRes = 0;
  pc::OpenForReading(file_, "c:\\locked\\x.txt");
  EXPECT_EQ(pc::InOutRes, 5);
  // TearDown gives permissions back to root_ alone, so this inner folder needs its own restoring
  // before the clean-up.
  fs::permissions(root_ + "/locked", fs::perms::owner_all);
}

TEST_F(DosFilesTest, ByteReadsGiveEveryByteValueThenCtrlZForever) {
  std::string bytes;
  // More than two buffers' worth of every byte value, 1Ah among them: only line
  // reads end at a 1Ah.
  for (int i = 0; i < 9000; ++i) bytes.push_back(static_cast<char>(i % 256));
  bytes += "\r\n\x1a\n\r\x04\xff";
  OpenWith(bytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The cast matters where char is signed: FFh would otherwise compare as -1 instead of 255.
    ASSERT_EQ(pc::ReadByte(file_), static_cast<std::uint8_t>(bytes[i])) << "byte " << i;
  }
  // The value past the end equals a 1Ah in the data, and InOutRes is 0 in both cases, so neither
  // tells a caller which one it got.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pc::ReadByte(file_), 0x1A);
  EXPECT_EQ(pc::InOutRes, 0);
}

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;  // then every read gives ""
};

TEST_F(DosFilesTest, LineReadsFollowTheTextFileRules) {
  const std::string long_line = std::string(200, 'a') + std::string(100, 'b');
  // A CR ends a line and takes one directly following LF with it; other LFs are text. So a CR CR
  // LF b gives "a", then "" from the second CR with its LF, then "b". A line keeps 255 characters
  // and the rest up to its end is dropped. In the refill case the CR is byte 4096 and the LF byte
  // 4097.
  const LineCase cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"CR alone", "one\rtwo\r\rfour", {"one", "two", "", "four"}},
      {"LF is text", "one\ntwo\n\r\nx", {"one\ntwo\n", "x"}},
      {"LF CR", "a\n\rb", {"a\n", "b"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"Ctrl-Z mid-line", "one\r\ntw\x1ao\r\nthree\r\n", {"one", "tw"}},
      {"Ctrl-Z after CR", "one\r\x1a\nx", {"one"}},
      {"300-byte line", long_line + "\r\nnext\r\n", {long_line.substr(0, 255), "next"}},
      {"long line ends in CR alone", long_line + "\rnext", {long_line.substr(0, 255), "next"}},
      {"empty file", "", {}},
      {"no final line end", "one\r\nlast", {"one", "last"}},
      {"CR LF across a buffer refill",
       std::string(4095, 'x') + "\r\ny",
       {std::string(255, 'x'), "y"}},
      {"high bytes", "\x82\xa0\xff\r\n", {"\x82\xa0\xff"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWith(c.bytes);
    for (const std::string& line : c.lines) EXPECT_EQ(pc::ReadLine(file_), line);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(pc::ReadLine(file_), "");
    // Line reads do not get past a 1Ah: after "tw" a byte read gives 1Ah, not the "o" that follows
    // it in the file.
    EXPECT_EQ(pc::ReadByte(file_), 0x1A);
    EXPECT_EQ(pc::InOutRes, 0);
    pc::CloseFile(file_);
  }
}

TEST_F(DosFilesTest, LineAndByteReadsShareThePosition) {
  OpenWith("ab\r\ncd");
  EXPECT_EQ(pc::ReadByte(file_), 'a');
  // The line read returns what the byte read left of the line and consumes the CR LF, so the next
  // byte is the "c".
  EXPECT_EQ(pc::ReadLine(file_), "b");
  EXPECT_EQ(pc::ReadByte(file_), 'c');
  EXPECT_EQ(pc::ReadLine(file_), "d");
}

TEST_F(DosFilesTest, AFailingReadIsADiskReadError) {
  // Address 0 of the process is never mapped: the read fails with EIO.
  pc::OpenForReading(file_, "/proc/self/mem");
  ASSERT_EQ(pc::InOutRes, 0);
  EXPECT_EQ(pc::ReadByte(file_), 0x1A);
  EXPECT_EQ(pc::InOutRes, 100);
  // Cleared so that the line read has to report the 100 itself. The values returned match those at
  // a normal end, so InOutRes alone shows the failure.
  pc::InOutRes = 0;
  EXPECT_EQ(pc::ReadLine(file_), "");
  EXPECT_EQ(pc::InOutRes, 100);
}

TEST_F(DosFilesTest, CallsOnAFileThatIsNotOpen) {
  EXPECT_EQ(pc::ReadByte(file_), 0x1A);
  EXPECT_EQ(pc::InOutRes, 103);
  pc::InOutRes = 0;
  EXPECT_EQ(pc::ReadLine(file_), "");
  EXPECT_EQ(pc::InOutRes, 103);
  pc::InOutRes = 0;

  OpenWith("x");
  pc::CloseFile(file_);
  EXPECT_EQ(pc::InOutRes, 0);
  pc::CloseFile(file_);
  EXPECT_EQ(pc::InOutRes, 103);
  pc::InOutRes = 0;
  pc::ReadByte(file_);
  EXPECT_EQ(pc::InOutRes, 103);
}

TEST_F(DosFilesTest, ClosingReleasesTheHandleAndReopeningStartsAfresh) {
  OpenWith("first");
  const int first_fd = file_.fd;
  EXPECT_EQ(pc::ReadByte(file_), 'f');
  // Opening again closes the first handle; the lowest free number is reused.
  OpenWith("second", "u.txt");
  EXPECT_EQ(file_.fd, first_fd);
  EXPECT_EQ(pc::ReadLine(file_), "second");

  const int fd = file_.fd;
  pc::CloseFile(file_);
  // F_GETFD fails on a closed descriptor, which shows that the handle was really released and not
  // merely forgotten by file_.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(file_.fd, -1);
}

TEST_F(DosFilesTest, AFifoWithoutWriterOpensAndReadsAsEmpty) {
  ASSERT_EQ(mkfifo((root_ + "/fifo").c_str(), 0600), 0);
  // The name on disk is in lower case, so this also needs a lookup that ignores case. A plain
  // blocking open would hang here until a writer came.
  pc::OpenForReading(file_, "c:\\FIFO");
  ASSERT_EQ(pc::InOutRes, 0);
  EXPECT_EQ(pc::ReadByte(file_), 0x1A);
  EXPECT_EQ(pc::InOutRes, 0);
}

// A FIFO whose writer keeps it open but is slow: the read waits through the hook,
// which hears of each stall, and a key stops the read as its end.
TEST_F(DosFilesTest, AStalledFifoWaitsThroughTheHookAndAKeyEndsIt) {
  // Static, because the hooks below are lambdas without captures and can still reach these.
  static int waits = 0;
  static pc::FileWait answer = pc::FileWait::kKey;
  static int writer = -1;
  ASSERT_EQ(mkfifo((root_ + "/slow").c_str(), 0600), 0);
  pc::OpenForReading(file_, "c:\\SLOW");
  ASSERT_EQ(pc::InOutRes, 0);
  // Opened after the reader, since opening a FIFO for writing blocks until it has one.
  writer = open((root_ + "/slow").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "ab\r\n", 4), 4);
  waits = 0;
  // First stall: the writer's next line comes while the hook waits. In place of
  // the console's, if a test before started it.
  const pc::FileWaitHook registered = pc::ReplaceFileWaitHook([](int) {
    ++waits;
    if (waits == 1) {
      EXPECT_EQ(write(writer, "cd\r\n", 4), 4);
      return pc::FileWait::kReadable;
    }
    return answer;
  });
  // These bytes were in the FIFO already, so no wait is counted; the one wait belongs to "cd".
  EXPECT_EQ(pc::ReadLine(file_), "ab");
  EXPECT_EQ(pc::ReadLine(file_), "cd");
  EXPECT_EQ(waits, 1);
  EXPECT_FALSE(file_.stopped_by_key);
  // Second stall: a key.
  EXPECT_EQ(pc::ReadByte(file_), 0x1A);
  EXPECT_EQ(pc::InOutRes, 0);
  EXPECT_TRUE(file_.stopped_by_key);
  EXPECT_EQ(waits, 2);
  // The hook failing leaves its error for the caller's check.
  pc::OpenForReading(file_, "c:\\SLOW");
  answer = pc::FileWait::kFailed;
  pc::ReplaceFileWaitHook([](int) {
    pc::InOutRes = 100;
    return answer;
  });
  EXPECT_EQ(pc::ReadByte(file_), 0x1A);
  EXPECT_EQ(pc::InOutRes, 100);
  // The flag was true after the key; an end caused by a failure must not still show it.
  EXPECT_FALSE(file_.stopped_by_key);
  // The hook outlasts this test, so the earlier one is put back before the writer closes.
  pc::ReplaceFileWaitHook(registered);
  close(writer);
}

}  // namespace
