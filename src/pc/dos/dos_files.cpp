#include "pc/dos/dos_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "pc/dos/dos_errors.h"
#include "pc/dos/dos_paths.h"
#include "pc/dos/io_result.h"
#include "pc/hook_slot.h"
#include "pc/process/signals.h"

namespace pc {

namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr std::size_t kBufferSize = 4096;

FileWaitHook TheFileWaitHook = nullptr;

void Reset(TextFile& file) {
  file.fd = -1;
  file.buffer.clear();
  file.pos = 0;
  file.at_end = false;
  file.stopped_by_key = false;
}

// Reads what the file has, waiting while it has nothing yet. Returns the count,
// 0 at its end or where a key stopped the wait, -1 with InOutRes set.
ssize_t ReadSome(TextFile& file) {
  for (;;) {
    const ssize_t got = read(file.fd, file.buffer.data(), kBufferSize);
    if (got >= 0) return got;
    if (errno == EINTR) {
      ServiceSignals();
      continue;
    }
    if (errno != EAGAIN) {
      InOutRes = DosReadError(errno);
      return -1;
    }
    if (TheFileWaitHook == nullptr) {
      pollfd p{file.fd, POLLIN, 0};
      poll(&p, 1, -1);
      continue;
    }
    switch (TheFileWaitHook(file.fd)) {
      case FileWait::kReadable:
        continue;
      case FileWait::kKey:
        file.stopped_by_key = true;
        return 0;
      case FileWait::kFailed:
        return -1;
    }
  }
}

// The next byte without taking it; false at the end of the file (its last byte, or
// its first 1Ah where that ends it) and after a failed read, which has set InOutRes.
bool Peek(TextFile& file, std::uint8_t& byte, bool ctrl_z_ends) {
  if (file.at_end) return false;
  if (file.pos == file.buffer.size()) {
    file.buffer.resize(kBufferSize);
    const ssize_t got = ReadSome(file);
    if (got < 0) {
      file.buffer.clear();
      file.pos = 0;
      return false;
    }
    file.buffer.resize(static_cast<std::size_t>(got));
    file.pos = 0;
    if (got == 0) {
      file.at_end = true;
      return false;
    }
  }
  byte = file.buffer[file.pos];
  // For line reads a text file ends at its first 1Ah, and stays there for every
  // later read; byte reads hand every byte value over as it is.
  if (ctrl_z_ends && byte == kCtrlZ) {
    file.at_end = true;
    return false;
  }
  return true;
}

}  // namespace

void SetFileWaitHook(FileWaitHook hook) {
  SetHookSlot(TheFileWaitHook, hook, "file wait");
}

FileWaitHook ReplaceFileWaitHook(FileWaitHook hook) {
  return std::exchange(TheFileWaitHook, hook);
}

void OpenForReading(TextFile& file, std::string_view dos_path) {
  if (file.fd >= 0) close(file.fd);
  Reset(file);
  const HostPath host = MapDosPath(dos_path);
  if (host.dos_error != 0) {
    InOutRes = host.dos_error;
    return;
  }
  // Non-blocking, so that a FIFO without a writer or a tty without carrier cannot
  // hang the open, and a read that would wait goes through the wait hook, where
  // keys and signals are seen too. A FIFO that has never had a writer reads as
  // empty, as it would blocking.
  const int fd = open(host.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    InOutRes = DosErrorFromErrno(errno);
    return;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    InOutRes = DosErrorFromErrno(errno);
    close(fd);
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    InOutRes = kDosAccessDenied;
    close(fd);
    return;
  }
  file.fd = fd;
  file.buffer.reserve(kBufferSize);
}

std::uint8_t ReadByte(TextFile& file) {
  if (file.fd < 0) {
    InOutRes = kDosFileNotOpen;
    return kCtrlZ;
  }
  std::uint8_t byte = 0;
  if (!Peek(file, byte, false)) return kCtrlZ;
  ++file.pos;
  return byte;
}

ShortString ReadLine(TextFile& file) {
  ShortString line;
  if (file.fd < 0) {
    InOutRes = kDosFileNotOpen;
    return line;
  }
  std::uint8_t byte = 0;
  // Past 255 bytes the line is still read to its end, and dropped.
  while (Peek(file, byte, true)) {
    ++file.pos;
    if (byte == kCr) {
      if (Peek(file, byte, true) && byte == kLf) ++file.pos;
      break;
    }
    AppendCut(line, static_cast<char>(byte));
  }
  return line;
}

void CloseFile(TextFile& file) {
  if (file.fd < 0) {
    InOutRes = kDosFileNotOpen;
    return;
  }
  const int fd = file.fd;
  Reset(file);
  // Linux has released the descriptor even when close fails; an interrupted close
  // of a file only read loses nothing.
  if (close(fd) != 0 && errno != EINTR) InOutRes = DosErrorFromErrno(errno);
}

}  // namespace pc
