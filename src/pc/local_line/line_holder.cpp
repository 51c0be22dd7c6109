/*
 * Names the process that has a line by reading /proc: the lock table first, then other processes'
 * open descriptors. Both searches give a pid as text, empty when nothing matches, and ProcessText
 * adds the command name. The answer is a snapshot, so the process may be gone by the time it is
 * shown.
 */
#include "pc/local_line/line_holder.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pc/text_escape.h"

namespace pc {

namespace {

std::string CommandOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string command;
  std::getline(in, command);
  return command;
}

// The process holding a flock on the file, as /proc/locks lists it.
std::string LockHolder(const struct stat& file) {
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:6 0 EOF"
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, where;
    if (!(fields >> number >> kind >> mode >> access >> pid >> where)) continue;
    // A process still waiting for a lock is listed with "->" before the kind, which shifts the
    // fields and fails this test too.
    if (kind != "FLOCK") continue;
    unsigned dev_major = 0, dev_minor = 0;
    unsigned long long inode = 0;
    // Device numbers are hexadecimal and the inode is decimal: "00:1a:6" is major 0, minor 26,
    // inode 6.
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &dev_major, &dev_minor, &inode) != 3) continue;
    if (makedev(dev_major, dev_minor) == file.st_dev && inode == file.st_ino) return pid;
  }
  return {};
}

// Another process with the file open, found through /proc/*/fd.
std::string OpenerOf(const struct stat& file) {
  std::error_code ignored;
  const std::string self = std::to_string(getpid());
  // With an error code passed, a directory that cannot be opened gives an empty range, so a
  // process whose fd directory is closed to this user is passed over.
  for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string pid = process.path().filename().string();
    // HostLine still has its own descriptor open when it asks who holds the line, so this process
    // must not be found.
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", ignored)) {
      struct stat st {};
      if (stat(fd.path().c_str(), &st) != 0) continue;
      // A character device is compared by device number, which also finds a process that opened it
      // through another node; the lock search above compares the node's inode instead.
      const bool same = S_ISCHR(file.st_mode)
                            ? S_ISCHR(st.st_mode) && st.st_rdev == file.st_rdev
                            : st.st_dev == file.st_dev && st.st_ino == file.st_ino;
      if (same) return pid;
    }
  }
  return {};
}

std::string ProcessText(const std::string& pid) {
  if (pid.empty()) return {};
  const std::string command = CommandOf(pid);
  return "process " + pid + (command.empty() ? "" : " (" + EscapedText(command) + ")");
}

}  // namespace

std::string LineLockHolder(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return {};
  const std::string pid = LockHolder(file);
  return pid == std::to_string(getpid()) ? std::string() : ProcessText(pid);
}

std::string LineOpener(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return {};
  return ProcessText(OpenerOf(file));
}

std::string LineHolder(const std::string& path) {
  const std::string holder = LineLockHolder(path);
  return holder.empty() ? LineOpener(path) : holder;
}

}  // namespace pc
