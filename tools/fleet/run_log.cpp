/*
 * Reads what a log has gained since the caller's offset and parses it line by line.
 */
#include "run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

namespace fleet {

std::vector<LogEntry> ReadNewEntries(const std::string& path, std::int64_t& offset) {
  std::vector<LogEntry> entries;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return entries;
  std::string text;
  std::array<char, 8192> buffer;
  for (;;) {
    const ssize_t n = pread(fd, buffer.data(), buffer.size(),
                            static_cast<off_t>(offset + static_cast<std::int64_t>(text.size())));
    if (n <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  // A run writes its line in one write; a line without its end is still coming.
  const std::size_t complete = text.rfind('\n');
  if (complete == std::string::npos) return entries;
  std::string_view rest(text.data(), complete + 1);
  // With 120 new bytes and the last newline at index 99, the offset moves by 100 and the other 20
  // are read again next time.
  offset += static_cast<std::int64_t>(complete + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A line that does not parse is dropped for good, as the offset is already past it.
    if (auto entry = ParseLogLine(rest.substr(0, end))) entries.push_back(std::move(*entry));
    rest.remove_prefix(end + 1);
  }
  return entries;
}

}  // namespace fleet
