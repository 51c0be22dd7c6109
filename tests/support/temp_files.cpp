/*
 * Creates a uniquely named scratch directory, writes and reads files, and generates numbered text.
 * TempDir makes the directory when constructed, resolves the paths it is given beneath it, and
 * deletes the whole tree when destroyed. NumberedLines is built from NumberedRows, so a file's
 * lines and the rows expected from it cannot drift apart.
 */
#include "temp_files.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace ktest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kavendo-test-XXXXXX";
  // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::WriteFile(const std::filesystem::path& relative,
                                         std::string_view bytes) {
  // `relative` must not be absolute, or operator/ would drop path_.
  std::filesystem::path full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + full.string());
  return full;
}

std::filesystem::path TempDir::MakeDir(const std::filesystem::path& relative) {
  std::filesystem::path full = path_ / relative;
  std::filesystem::create_directories(full);
  return full;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> NumberedRows(const std::string& stem, int from, int to) {
  std::vector<std::string> rows;
  // Numbers below 10 get a leading zero: 9 gives "09", 10 stays "10". With `from` above `to` there
  // are no rows.
  for (int i = from; i <= to; ++i) rows.push_back(stem + (i < 10 ? "0" : "") + std::to_string(i));
  return rows;
}

std::string NumberedLines(const std::string& stem, int from, int to) {
  std::string text;
  for (const std::string& row : NumberedRows(stem, from, to)) text += row + "\r\n";
  return text;
}

}  // namespace ktest
