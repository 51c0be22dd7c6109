// A child process with one owner: started without a shell, waited for with a
// deadline, and never left behind: its owner's end kills and reaps it.
//
//   ChildProcess tmux = ChildProcess::Start({path, "-V"}, io, error);
//   std::optional<int> status = tmux.Wait(deadline);   // nullopt: still running
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pc/process/unique_fd.h"

namespace pc {

// What the child gets as 0, 1 and 2 (-1: /dev/null), and its environment
// (nullptr: this process's). Nothing else of this process reaches it.
struct ChildIo {
  int in = -1;
  int out = -1;
  int err = -1;
  char* const* env = nullptr;
};

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // `argv[0]` is the program's path; an invalid child, with `error` said, when
  // it could not be started.
  static ChildProcess Start(const std::vector<std::string>& argv, const ChildIo& io,
                            std::string& error);

  bool Running() const { return pid_ > 0 && !status_; }
  pid_t Pid() const { return pid_; }
  // Its wait status as the shell gives it (128 + N for signal N) once it has
  // ended by `deadline`, else nullopt; a signal to this process ends the wait.
  std::optional<int> Wait(Clock::time_point deadline);
  // Whether it has ended, without waiting.
  std::optional<int> Poll();
  void Signal(int sig) const;
  // A descriptor that is readable once it has ended, for poll among others.
  UniqueFd EndFd() const;
  // SIGKILL and the wait for its end.
  void Kill();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The program `name` as found on PATH (a name with '/' as it is), looked up
// once so that each start does not walk PATH again; "" when not found. Only
// folders given whole count: the path found is run from other folders.
std::string FindOnPath(const std::string& name);

}  // namespace pc
