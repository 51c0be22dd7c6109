/*
 * Tests whether a user can start a program by asking in a child process that has taken on that
 * user's ids, and falls back to a copy in a folder the user can reach.
 */
#include "ordinary_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ktest {
namespace {

// 0 when `user` may execute `path`, else the errno that user gets.
int StartErrorAs(const PtyOptions::User& user, const std::string& path) {
  // Giving up root cannot be undone, so a child does it and hands back its answer as the exit
  // status.
  const pid_t pid = fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    // The user id goes last: without root the two group calls would be refused.
    if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) {
      _exit(errno & 0xFF);
    }
    _exit(access(path.c_str(), X_OK) == 0 ? 0 : errno & 0xFF);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  // A child ended by a signal has no exit status to give, so ECHILD stands in as a non-zero
  // answer.
  return WIFEXITED(status) ? WEXITSTATUS(status) : ECHILD;
}

}  // namespace

std::optional<PtyOptions::User> OrdinaryUser() {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  return PtyOptions::User{nobody->pw_uid, nobody->pw_gid};
}

std::string StartableBy(const PtyOptions::User& user, const std::string& program,
                        const std::filesystem::path& folder, std::string& why) {
  if (StartErrorAs(user, program) == 0) return program;
  namespace fs = std::filesystem;
  const fs::path bin = folder / "bin";
  const fs::path copy = bin / fs::path(program).filename();
  std::error_code error;
  fs::create_directories(bin, error);
  // Set explicitly because the umask trims new folders: under 077 this one would be 0700 and
  // closed to the user.
  if (!error) fs::permissions(bin, static_cast<fs::perms>(0755), error);
  if (!error) fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
  if (!error) fs::permissions(copy, static_cast<fs::perms>(0755), error);
  if (error) {
    why = "user " + std::to_string(user.uid) + " cannot reach " + program +
          ", and no copy could be made in " + bin.string() + ": " + error.message();
    return "";
  }
  // The copy is tried too, since a folder above it may still shut the user out.
  if (const int err = StartErrorAs(user, copy.string()); err != 0) {
    why = "user " + std::to_string(user.uid) + " can start neither " + program + " nor " +
          copy.string() + ": " + std::strerror(err);
    return "";
  }
  return copy.string();
}

}  // namespace ktest
