// A file read whole that must be a regular file of a sensible size: a settings
// file, a job file, a log read back. A FIFO, a device or a folder of that name
// is refused at once, never waited on or read without end.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// Reads `path` whole into `text` and returns "" when it is a regular file of
// at most `limit` bytes (0: any size); else the line that says why not, which
// starts with the (escaped) path. A device is not even opened for reading; the
// file is opened so that nothing can block and looked at once open. `missing`,
// when given, says there was no such file (the line then says so too).
std::string ReadRegularFile(const std::string& path, std::int64_t limit, std::string& text,
                            bool* missing = nullptr);

}  // namespace pc
