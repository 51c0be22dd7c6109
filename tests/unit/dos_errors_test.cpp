/*
 * Runs one table of host errno values through the three pc functions that turn them into DOS error
 * numbers: one for reads, one for writes and one for the other calls.
 */
#include "pc/dos/dos_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// What one errno must become, depending on the call that failed. EPIPE, for example, is 109 for a
// write but 100 for a read, and EINVAL gives 87, 100 or 101.
struct Mapping {
  int err;
  int other;  // open, close
  int read;
  int write;
};

// The whole mapping, as the operator sees it in the run-time error line.
constexpr Mapping kMappings[] = {
    {ENOENT, 2, 2, 2},
    {ENOTDIR, 3, 3, 3},
    {ENAMETOOLONG, 3, 3, 3},
    {ELOOP, 3, 3, 3},
    {EMFILE, 4, 4, 4},
    {ENFILE, 4, 4, 4},
    {EACCES, 5, 5, 5},
    {EPERM, 5, 5, 5},
    {EISDIR, 5, 5, 5},
    {EBADF, 6, 6, 6},
    {ENOMEM, 8, 8, 8},
    {EROFS, 19, 19, 19},
    {ETXTBSY, 32, 32, 32},
    {EBUSY, 32, 32, 32},
    {ENOSPC, 39, 39, 39},
    {EDQUOT, 39, 39, 39},
    {EEXIST, 80, 80, 80},
    {EINVAL, 87, 100, 101},
    {EINTR, 95, 95, 95},
    {EPIPE, 109, 100, 109},
    {EIO, 31, 100, 101},
    {ENXIO, 21, 100, 101},
    {ENODEV, 21, 100, 101},
    {ENOTEMPTY, 145, 145, 145},
    {EXDEV, 17, 17, 17},
    {ESPIPE, 132, 132, 132},
    // Unlisted errors: a refused open, a failed transfer.
    {EDOM, 5, 100, 101},
    {EOVERFLOW, 5, 100, 101},
    {0, 5, 100, 101},
};

TEST(DosErrors, MapsEachHostError) {
  for (const Mapping& m : kMappings) {
    // The trace names the errno in words, as a failed comparison alone shows just the two numbers.
    SCOPED_TRACE(std::strerror(m.err));
    EXPECT_EQ(pc::DosErrorFromErrno(m.err), m.other);
    EXPECT_EQ(pc::DosReadError(m.err), m.read);
    EXPECT_EQ(pc::DosWriteError(m.err), m.write);
  }
}

}  // namespace
