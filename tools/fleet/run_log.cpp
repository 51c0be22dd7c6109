/*
 * Turns the log's text into entries in two steps: ReadNewEntries takes the bytes past a
 * caller-held offset and cuts them into complete lines, and ParseLogLine splits each into a time
 * and named values. No state is kept here between calls; the offset carries it all.
 */
#include "run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

namespace fleet {

std::string LogEntry::Field(std::string_view name) const {
  for (const auto& [key, value] : fields)
    if (key == name) return value;
  return {};
}

// Tells a field that is absent from one written empty; Field returns "" for both.
bool LogEntry::Has(std::string_view name) const {
  for (const auto& field : fields)
    if (field.first == name) return true;
  return false;
}

std::optional<LogEntry> ParseLogLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  LogEntry entry;
  std::size_t at = line.find(' ');
  entry.time = std::string(line.substr(0, at));
  // A "=" in the first word means the line starts with a field and has no time.
  if (entry.time.empty() || entry.time.find('=') != std::string::npos) return std::nullopt;
  while (at != std::string_view::npos && at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at == line.size()) break;
    const std::size_t equals = line.find('=', at);
    if (equals == std::string_view::npos) return std::nullopt;
    std::string name(line.substr(at, equals - at));
    // A blank in the name means a word without "=" came before it, as in "foo bar=1".
    if (name.empty() || name.find(' ') != std::string::npos) return std::nullopt;
    std::string value;
    at = equals + 1;
    if (at < line.size() && line[at] == '"') {
      ++at;
      for (; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\' && at + 1 < line.size()) {
          if (line[at + 1] != '"') value += '\\';
          ++at;
        }
        value += line[at];
      }
      if (at == line.size()) return std::nullopt;  // no closing quote
      ++at;
    } else {
      // For the last value `end` is npos: substr then takes the rest and the loop stops.
      const std::size_t end = line.find(' ', at);
      value = std::string(line.substr(at, end - at));
      at = end;
    }
    entry.fields.emplace_back(std::move(name), std::move(value));
  }
  if (entry.fields.empty()) return std::nullopt;
  return entry;
}

std::vector<LogEntry> ReadNewEntries(const std::string& path, std::int64_t& offset) {
  std::vector<LogEntry> entries;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return entries;
  std::string text;
  std::array<char, 8192> buffer;
  for (;;) {
    // Reads at an explicit position, so `offset` stays untouched until complete lines are known.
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
  // With offset 100 and the last line end at index 39, the offset becomes 140; bytes after it are
  // read again next time. Lines that do not parse are passed over for good.
  offset += static_cast<std::int64_t>(complete + 1);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (auto entry = ParseLogLine(rest.substr(0, end))) entries.push_back(std::move(*entry));
    rest.remove_prefix(end + 1);
  }
  return entries;
}

bool IsCommonField(std::string_view name) {
  for (std::string_view common :
       {"archive", "port", "device", "machine", "sent", "duration", "end", "status"})
    if (name == common) return true;
  return false;
}

}  // namespace fleet
