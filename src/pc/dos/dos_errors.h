// Host errno -> the DOS error number a user of the PC would see.
#pragma once

namespace pc {

// DOS error numbers used by the platform.
constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosTooManyOpenFiles = 4;
constexpr int kDosAccessDenied = 5;
constexpr int kDosInvalidHandle = 6;
constexpr int kDosDiskReadError = 100;
constexpr int kDosDiskWriteError = 101;
constexpr int kDosFileNotOpen = 103;
constexpr int kDosFileNotOpenForInput = 104;

// For a failed open (and any call that is not a read or a write).
int DosErrorFromErrno(int err);
// For a failed read / write: the number whose text describes it, unless errno
// names a more precise DOS error.
int DosReadError(int err);
int DosWriteError(int err);

}  // namespace pc
