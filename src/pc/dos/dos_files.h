// Text files opened for reading, as DOS and the language runtime give them.
// Every call sets InOutRes on failure (see io_result.h); nothing throws.
//
// Byte reads: every byte value is yielded as it is, 1Ah too; a read at or after
// the last byte yields 1Ah without an error.
// Line reads: the file ends at its last byte or at its first 1Ah.
// A line ends at CR (an LF right after it belongs to the line end);
// an LF elsewhere is text; at most 255 bytes are returned, the rest of a longer
// line is skipped up to and including its line end; a read at the end yields an
// empty line.
// A read or close of a file that is not open sets 103; opening a file that is
// open closes it first. A failed read sets the DOS error of its errno.
//
// A file that has nothing to read yet (a FIFO or pipe whose writer is slow) is
// waited for through the wait hook, which also watches the keyboard and the
// signals: a key stops the read there, as the end of the file does, and marks
// the file stopped_by_key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/short_string.h"

namespace pc {

struct TextFile {
  int fd = -1;
  std::vector<std::uint8_t> buffer;
  std::size_t pos = 0;
  bool at_end = false;          // the last byte, or for line reads the first 1Ah, reached
  bool stopped_by_key = false;  // a key ended a wait for the file's next bytes
};

// How a wait for a file's next bytes ended: they are there (or the writer has
// gone), a key came, or the wait failed (InOutRes is set).
enum class FileWait { kReadable, kKey, kFailed };
using FileWaitHook = FileWait (*)(int fd);
// Registered by the console; without one a read waits for the file alone.
void SetFileWaitHook(FileWaitHook hook);
// For one who replaces it for a while: the hook until now, to be put back
// through this again.
FileWaitHook ReplaceFileWaitHook(FileWaitHook hook);

// Opens the DOS path for reading; on failure InOutRes holds the DOS error.
void OpenForReading(TextFile& file, std::string_view dos_path);
std::uint8_t ReadByte(TextFile& file);
ShortString ReadLine(TextFile& file);
void CloseFile(TextFile& file);

}  // namespace pc
