#include "pc/dos/dos_errors.h"

#include <cerrno>

namespace pc {

namespace {

// What each host error reads as on the PC. A row gives the number for an open
// (or any other call), for a read and for a write; an errno without a row gets
// kDefault. The texts of the numbers chosen are those of the run-time error line.
struct Row {
  int err;
  int other;
  int read;
  int write;
};

constexpr Row kRows[] = {
    {ENOENT, 2, 2, 2},           // File not found
    {ENOTDIR, 3, 3, 3},          // a directory of the path is a file: Path not found
    {ENAMETOOLONG, 3, 3, 3},     // DOS rejects an overlong path as not found
    {ELOOP, 3, 3, 3},            // a symlink loop never reaches the file: Path not found
    {EMFILE, 4, 4, 4},           // Too many open file (the process's handles)
    {ENFILE, 4, 4, 4},           // the same, system-wide
    {EACCES, 5, 5, 5},           // File access denied
    {EPERM, 5, 5, 5},            // refused for other reasons than the mode bits
    {EISDIR, 5, 5, 5},           // DOS refuses to open a directory as a file
    {EBADF, 6, 6, 6},            // Invalid file handle
    {ENOMEM, 8, 8, 8},           // Insufficient memory
    {EROFS, 19, 19, 19},         // Write protect error
    {ETXTBSY, 32, 32, 32},       // held by a running program: Sharing violation
    {EBUSY, 32, 32, 32},         // held exclusively by someone else (a locked tty)
    {ENOSPC, 39, 39, 39},        // Insufficient disk space
    {EDQUOT, 39, 39, 39},        // over quota: no more space for this user
    {EEXIST, 80, 80, 80},        // File exists
    {EINVAL, 87, 100, 101},      // an open's bad argument; on a read or write the device's fault
    {EINTR, 95, 95, 95},         // Interrupted system call (reads retry it)
    {EPIPE, 109, 100, 109},      // Write on pipe with no reader
    {EIO, 31, 100, 101},         // General failure, or the read / write that failed
    {ENXIO, 21, 100, 101},       // no such device behind the node: Not ready
    {ENODEV, 21, 100, 101},      // likewise
    {ENOTEMPTY, 145, 145, 145},  // Directory not empty
    {EXDEV, 17, 17, 17},         // Not same device for action
    {ESPIPE, 132, 132, 132},     // Seek on device or pipe
};

// Anything else: a refused open is what DOS answers with access denied; a failed
// transfer is a disk read / write error.
constexpr Row kDefault = {0, kDosAccessDenied, kDosDiskReadError, kDosDiskWriteError};

const Row& RowOf(int err) {
  for (const Row& row : kRows) {
    if (row.err == err) return row;
  }
  return kDefault;
}

}  // namespace

int DosErrorFromErrno(int err) {
  return RowOf(err).other;
}
int DosReadError(int err) {
  return RowOf(err).read;
}
int DosWriteError(int err) {
  return RowOf(err).write;
}

}  // namespace pc
