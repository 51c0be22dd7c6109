/*
 * Translates raw wait statuses into ExitStatus values and reaps children, either by a single look
 * that does not block or by SIGKILL.
 */
#include "exit_status.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

namespace ktest {

ExitStatus ExitStatus::FromWaitStatus(int status) {
  if (WIFEXITED(status)) return Code(WEXITSTATUS(status));
  return Signal(WTERMSIG(status));
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  if (status.exited) return out << "exit status " << status.code;
  return out << "killed by signal " << status.signal << " (" << strsignal(status.signal) << ")";
}

std::optional<ExitStatus> TryReap(pid_t pid, struct rusage* usage) {
  int status = 0;
  pid_t got;
  do {
    got = wait4(pid, &status, WNOHANG, usage);
  } while (got < 0 && errno == EINTR);
  if (got == pid) return ExitStatus::FromWaitStatus(status);
  return std::nullopt;
}

void KillAndReap(pid_t pid) {
  // For kill(), 0 and negative values mean process groups, so an unset pid of -1 must stop here.
  if (pid <= 0) return;
  if (TryReap(pid)) return;
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace ktest
