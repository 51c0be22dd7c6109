#include "pc/uart/line_messages.h"

#include <gtest/gtest.h>

#include <cerrno>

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
      {EACCES, false,
       "kavendo: COM2 (/dev/ttyUSB0): Permission denied - add your user to the dialout group"},
      {EBUSY, false, "kavendo: COM2 (/dev/ttyUSB0) is locked by another process"},
      {EWOULDBLOCK, false, "kavendo: COM2 (/dev/ttyUSB0) is locked by another process"},
      {ENOTTY, false,
       "kavendo: COM2 (/dev/ttyUSB0): not a serial line (Inappropriate ioctl for device)"},
      {EIO, true, "kavendo: COM2 (/dev/ttyUSB0): line lost - Input/output error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LineErrorMessage("COM2", "/dev/ttyUSB0", c.error, c.lost), c.message);
  }
  EXPECT_EQ(LineErrorMessage("COM2", "/dev/ttyUSB0", EBUSY, false, "process 7 (minicom)"),
            "kavendo: COM2 (/dev/ttyUSB0) is in use by process 7 (minicom)");
  // The path and name come from outside: they reach the terminal escaped.
  EXPECT_EQ(LineErrorMessage("COM2\x1b[2J", "/x\x1b]2;PWNED\a", ENOENT, false),
            "kavendo: COM2\\x1B[2J (/x\\x1B]2;PWNED\\x07): No such file or directory");
}

}  // namespace
}  // namespace pc
