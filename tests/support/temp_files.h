// A scratch directory that removes itself, with helpers to put files in it
// (archives, info files under a drive folder).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ktest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string Str() const { return path_.string(); }

  // Writes `bytes` exactly (no newline translation) to `relative`, creating
  // the folders on the way; returns the full path.
  std::filesystem::path WriteFile(const std::filesystem::path& relative, std::string_view bytes);
  std::filesystem::path MakeDir(const std::filesystem::path& relative);

 private:
  std::filesystem::path path_;
};

std::string ReadWholeFile(const std::filesystem::path& path);

// "<stem>01" CR LF "<stem>02" CR LF ... up to `to`: a file whose lines show
// where each one lands on the screen.
std::string NumberedLines(const std::string& stem, int from, int to);
// The same lines as the screen rows they make, without their line ends.
std::vector<std::string> NumberedRows(const std::string& stem, int from, int to);

}  // namespace ktest
