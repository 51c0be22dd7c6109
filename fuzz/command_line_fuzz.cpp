// The command line and the environment to the names the driver forms: the
// archive path (environment prefix and first word), the port name and the info
// file's name, checked against a plain model of each rule.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "pc/dos/dos_command_line.h"
#include "shared/names.h"

namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The words of the arguments joined by blanks, split at every byte up to 32.
std::vector<std::string> Words(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  std::string word;
  std::string tail;
  for (std::size_t i = 0; i < args.size(); ++i) tail += (i > 0 ? " " : "") + args[i];
  for (char c : tail) {
    if (static_cast<unsigned char>(c) <= 32) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace

// Input: arguments separated by NUL; the last piece is the value of the
// environment variable that the first word names.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  const std::string value = pieces.back();
  pieces.pop_back();

  std::vector<char*> argv{const_cast<char*>("kavendo")};
  for (std::string& p : pieces) argv.push_back(p.data());
  argv.push_back(nullptr);
  pc::SetCommandLine(static_cast<int>(argv.size() - 1), argv.data());

  const std::vector<std::string> words = Words(pieces);
  for (int n = 1; n <= 3; ++n) {
    const std::size_t i = static_cast<std::size_t>(n - 1);
    const std::string expected = i < words.size() ? words[i].substr(0, 255) : "";
    FUZZ_CHECK(pc::ParamStr(n) == expected);
  }
  const std::string first = pc::ParamStr(1);
  const std::string second = pc::ParamStr(2);
  if (first.empty()) return 0;

  const std::string name = Upper(first.substr(0, 31));
  const bool has_variable =
      name.find('=') == std::string::npos && setenv(name.c_str(), value.c_str(), 1) == 0;
  FormArchivePath(first);
  FormComPortName(second);
  FormInfoFileName();
  if (has_variable) unsetenv(name.c_str());

  if (has_variable) FUZZ_CHECK(ArchivePath == (value.substr(0, 255) + first).substr(0, 255));
  FUZZ_CHECK(ArchivePath.size() <= 255);
  FUZZ_CHECK(ComPortName == Upper(second));
  const std::string stem = ArchivePath.substr(0, ArchivePath.find('.'));
  FUZZ_CHECK(InfoFileName == (stem + ".inf").substr(0, 255));
  return 0;
}
