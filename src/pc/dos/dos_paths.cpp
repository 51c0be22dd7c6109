#include "pc/dos/dos_paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "pc/dos/dos_errors.h"
#include "pc/settings.h"

namespace pc {

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// The folder that stands for drive `letter` (upper case), or "" when none does.
const std::string& DriveFolder(char letter) {
  return TheSettings().drive_folders[static_cast<std::size_t>(letter - 'A')];
}

std::string Join(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

// The entry of `dir` whose name equals `name` ignoring ASCII case, the first in byte
// order when several do; "" when there is none or the folder cannot be listed.
std::string FindIgnoringCase(const std::string& dir, std::string_view name) {
  DIR* stream = opendir(dir.empty() ? "." : dir.c_str());
  if (stream == nullptr) return {};
  std::vector<std::string> matches;
  while (const dirent* entry = readdir(stream)) {
    if (EqualIgnoringCase(entry->d_name, name)) matches.emplace_back(entry->d_name);
  }
  closedir(stream);
  if (matches.empty()) return {};
  return *std::min_element(matches.begin(), matches.end());
}

}  // namespace

HostPath MapDosPath(std::string_view dos_path) {
  // DOS names are zero-terminated: a NUL ends the name.
  dos_path = dos_path.substr(0, dos_path.find('\0'));

  HostPath result;
  if (dos_path.empty()) {
    result.dos_error = kDosPathNotFound;
    return result;
  }
  std::string base;
  std::string_view rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':' && Upper(rest[0]) >= 'A' && Upper(rest[0]) <= 'Z') {
    base = DriveFolder(Upper(rest[0]));
    struct stat st {};
    // A drive without a folder behind it: DOS's open answers path not found.
    if (base.empty() || stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      result.dos_error = kDosPathNotFound;
      return result;
    }
    rest.remove_prefix(2);  // "X:name" is taken from the drive's root
  } else if (!rest.empty() && IsSeparator(rest.front())) {
    base = "/";
  }
  if (rest.find(':') != std::string_view::npos) {
    result.dos_error = kDosPathNotFound;
    return result;
  }

  std::vector<std::string_view> names;
  for (std::size_t pos = 0; pos < rest.size();) {
    std::size_t end = pos;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    if (end > pos) names.push_back(rest.substr(pos, end - pos));
    pos = end + 1;
  }

  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    const bool last = i + 1 == names.size();
    std::string exact = Join(base, name);
    struct stat st {};
    if (name == "." || name == ".." || lstat(exact.c_str(), &st) == 0 || errno != ENOENT) {
      // Found, or the host has its own answer (no access, not a directory) that
      // the open will report.
      base = std::move(exact);
      continue;
    }
    const std::string found = FindIgnoringCase(base, name);
    if (!found.empty()) {
      base = Join(base, found);
    } else if (last) {
      base = std::move(exact);  // a missing file is the open's to report
    } else {
      result.dos_error = kDosPathNotFound;
      return result;
    }
  }
  // A trailing separator stays: the host then refuses a file named as a folder.
  if (!names.empty() && IsSeparator(rest.back())) base += '/';
  result.path = std::move(base);
  return result;
}

}  // namespace pc
