#include "pc/dos/dos_command_line.h"

#include <unistd.h>

namespace pc {

namespace {

std::string ProgramName;
std::string CommandTail;

// DOS treats every control byte and the blank as a word gap; bytes of 128 and up
// are letters of the code page.
bool IsWordGap(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

}  // namespace

void SetCommandLine(int argc, char** argv) {
  ProgramName = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  CommandTail.clear();
  for (int i = 1; i < argc; ++i) {
    if (i > 1) CommandTail.push_back(' ');
    CommandTail.append(argv[i]);
  }
}

ShortString ParamStr(int n) {
  if (n == 0) return Cut(ProgramName);
  if (n < 0) return {};
  std::size_t pos = 0;
  const std::size_t size = CommandTail.size();
  for (int word = 1;; ++word) {
    while (pos < size && IsWordGap(CommandTail[pos])) ++pos;
    if (pos == size) return {};
    const std::size_t start = pos;
    while (pos < size && !IsWordGap(CommandTail[pos])) ++pos;
    if (word == n) return Cut(std::string_view(CommandTail).substr(start, pos - start));
  }
}

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

}  // namespace pc
