// How a child process ended, and a way to wait for it without blocking forever.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <ostream>

namespace ktest {

// Generous: machines are shared and noisy, and a wait only fails a test when
// something is really stuck.
inline constexpr std::chrono::milliseconds kDefaultTimeout{10000};

struct ExitStatus {
  bool exited = false;  // ended through exit(); otherwise killed by `signal`
  int code = 0;
  int signal = 0;

  static ExitStatus FromWaitStatus(int status);
  static ExitStatus Code(int code) { return ExitStatus{true, code, 0}; }
  static ExitStatus Signal(int sig) { return ExitStatus{false, 0, sig}; }

  bool operator==(const ExitStatus&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// Polls wait4; returns nothing when the process is still running. `usage`, when
// given, gets the resources the process used.
std::optional<ExitStatus> TryReap(pid_t pid, struct rusage* usage = nullptr);

// Kills and reaps a child that a test left running, so none outlives its test.
void KillAndReap(pid_t pid);

}  // namespace ktest
