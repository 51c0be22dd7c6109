/*
 * Builds the run's file and port names in global strings from the command-line arguments and the
 * environment. FormInfoFileName reads ArchivePath, so FormArchivePath must run first. Without a
 * matching variable, ArchivePath is just the argument.
 */
#include "shared/names.h"

#include "pc/dos/dos_command_line.h"

pc::ShortString ArchivePath;
pc::ShortString ComPortName;
pc::ShortString InfoFileName;

namespace {

char Capital(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

pc::ShortString EnvironmentValue(std::string_view name) {
  pc::ShortString key;
  for (char c : name.substr(0, 31)) key.push_back(Capital(c));
  key.push_back('=');
  for (const std::string& entry : pc::EnvironmentEntries()) {
    // The key ends in '=', so "AB" does not match an entry "ABC=1".
    if (entry.compare(0, key.size(), key) == 0)
      return pc::Cut(std::string_view(entry).substr(key.size()));
  }
  return {};
}

void FormArchivePath(std::string_view first_argument) {
  ArchivePath = EnvironmentValue(first_argument);
  pc::AppendCut(ArchivePath, first_argument);
}

void FormComPortName(std::string_view second_argument) {
  ComPortName = pc::Cut(second_argument);
  for (char& c : ComPortName) c = Capital(c);
}

void FormInfoFileName() {
  InfoFileName.clear();
  for (char c : ArchivePath) {
    // An ArchivePath of "x.640" stops here with "x", giving "x.inf".
    if (c == '.') break;
    pc::AppendCut(InfoFileName, c);
  }
  pc::AppendCut(InfoFileName, ".inf");
}
