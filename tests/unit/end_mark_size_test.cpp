// The whole a run measures itself against: the archive's bytes through its
// first EOT, where the upload ends, not the file's size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "pc/dos/dos_files.h"
#include "pc/record/run_record.h"
#include "temp_files.h"

namespace pc {
namespace {

TEST(EndMarkSizeTest, TheWholeIsTheBytesThroughTheFirstEot) {
  const struct {
    const char* what;
    std::string bytes;
    std::int64_t whole;
  } cases[] = {
      {"bytes after the EOT", std::string("abcd\x04xyz"), 5},
      {"two EOTs", std::string("ab\x04\x04\x04"), 3},
      {"only an EOT", std::string("\x04"), 1},
      {"no EOT: the file", std::string("abcd"), 4},
      {"empty", std::string(), 0},
      {"an EOT past the first read", std::string(70000, 'a') + "\x04" + std::string(9, 'z'), 70001},
      {"a DOS end of file before the EOT is sent as any byte",
       std::string("ab\x1a"
                   "c\x04z"),
       5},
  };
  ktest::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.WriteFile("a.640", c.bytes).string();
    TextFile file;
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file.fd, 0);
    NoteArchiveFile(file);
    EXPECT_EQ(TheRunProgress().size, c.whole) << c.what;
    // What the run reads next is where it was: the look moved nothing.
    EXPECT_EQ(lseek(file.fd, 0, SEEK_CUR), 0) << c.what;
    close(file.fd);
  }
}

}  // namespace
}  // namespace pc
