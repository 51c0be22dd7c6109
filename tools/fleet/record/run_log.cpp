/*
 * Follows a growing log by file identity and byte offset, and tells whether runs could append to a
 * log. A caller takes a position from LogEnd, or a default one to read from the start, and hands
 * that same position to ReadNewEntries on later calls, which moves it past the complete lines it
 * took. LogRefusal stands apart from this: it looks at the path and keeps no position.
 */
#include "record/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pc/shared_folder_open.h"
#include "pc/text_escape.h"

namespace fleet {

LogPosition LogEnd(const std::string& path) {
  LogPosition at;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    at.device = st.st_dev;
    at.inode = st.st_ino;
    at.offset = st.st_size;
  }
  return at;
}

std::vector<LogLine> ReadNewEntries(const std::string& path, LogPosition& at) {
  std::vector<LogLine> entries;
  // O_NONBLOCK: a FIFO put where the log was opens at once, and is then left.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return entries;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return entries;
  }
  // The identity comes from the open descriptor, not from the path, so a rename after the open
  // cannot mix two files. A log read up to 500 that is now 120 bytes long starts again at 0.
  if (st.st_dev != at.device || st.st_ino != at.inode || st.st_size < at.offset) {
    at = {st.st_dev, st.st_ino, 0};
  }
  std::string text;
  std::array<char, 8192> buffer;
  for (;;) {
    const ssize_t n = pread(fd, buffer.data(), buffer.size(),
                            static_cast<off_t>(at.offset + static_cast<std::int64_t>(text.size())));
    if (n <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  // A run writes its line in one write; a line without its end is still coming.
  const std::size_t complete = text.rfind('\n');
  if (complete == std::string::npos) return entries;
  std::string_view rest(text.data(), complete + 1);
  // Counts bytes up to the last newline: of "a\nb\ncd" 4 are consumed, and "cd" is read again next
  // time. Lines that do not parse are consumed too.
  at.offset += static_cast<std::int64_t>(complete + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (auto entry = ParseLogLine(line)) entries.push_back({std::string(line), std::move(*entry)});
    rest.remove_prefix(end + 1);
  }
  return entries;
}

std::string LogRefusal(const std::string& path) {
  const std::string shown = "KAVENDO_LOG " + pc::EscapedText(path);
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return shown + " is not a regular file";
    // Opened as every run opens it: a file the shared-folder rule refuses
    // would take no run's line.
    const pc::OpenedFile log = pc::OpenForWriting(path, pc::OpenFor::kAppend);
    if (log.fd < 0 && !log.refused.empty()) return shown + ": " + log.refused;
    if (log.fd < 0) return shown + " cannot be written: " + std::strerror(log.error);
    close(log.fd);
    return {};
  }
  // errno is still that of the stat above. A missing file is fine as long as its folder lets one
  // be created.
  if (errno != ENOENT) return shown + ": " + std::strerror(errno);
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string dir = folder.empty() ? "." : folder.string();
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return shown + ": its folder " + pc::EscapedText(dir) + " does not exist";
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    return shown + ": its folder " + pc::EscapedText(dir) + " is not writable";
  return {};
}

}  // namespace fleet
