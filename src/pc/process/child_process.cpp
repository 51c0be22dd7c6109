/*
 * Starts a program with posix_spawn and keeps its pid and, once it has been reaped, its status.
 * Poll collects a normal end: Wait calls it in a loop and sleeps on a pidfd in between, and Kill
 * asks it before sending anything. A pid without a status is a child still to be reaped. Once
 * status_ is set the system may give the number to another process, so the calls that signal or
 * wait check status_ first.
 */
#include "pc/process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pc/process/unique_fd.h"

extern char** environ;

namespace pc {

namespace {

// Exit code 3 gives 3, an end by SIGKILL (9) gives 137.
int ShellStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The pointers lead into `strings`, which must outlive them unchanged; the null at the end is how
// exec finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// Both ends close on exec, so a child keeps only the end that Start copies onto 0, 1 or 2: a dup2
// copy does not carry the flag.
Pipe MakePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

ChildProcess::~ChildProcess() {
  Kill();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped first; overwriting its pid would leave it running
    // without an owner.
    Kill();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess ChildProcess::Start(const std::vector<std::string>& argv, const ChildIo& io,
                                 std::string& error) {
  ChildProcess child;
  posix_spawn_file_actions_t actions;
  // The child carries the actions out in the order they are added, so the close from 3 up must
  // come after the copies: it closes their sources.
  posix_spawn_file_actions_init(&actions);
  const int fds[3] = {io.in, io.out, io.err};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                       target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // A server it starts keeps what it was given for its whole life.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Signals this process blocks or ignores are the child's own again.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> words = argv;
  std::vector<char*> pointers = Pointers(words);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno. An empty argv gets ENOENT here,
  // before words[0] is touched.
  const int spawned = words.empty()
                          ? ENOENT
                          : posix_spawn(&pid, words[0].c_str(), &actions, &attributes,
                                        pointers.data(), io.env != nullptr ? io.env : environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    error = std::strerror(spawned);
    return child;
  }
  child.pid_ = pid;
  return child;
}

std::optional<int> ChildProcess::Poll() {
  if (pid_ <= 0 || status_) return status_;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) status_ = ShellStatus(status);
  // Reaped elsewhere, so the status is lost; -1 still marks the end, or Wait would go on to its
  // deadline.
  if (done < 0 && errno == ECHILD) status_ = -1;
  return status_;
}

std::optional<int> ChildProcess::Wait(Clock::time_point deadline) {
  if (pid_ <= 0 || Poll()) return status_;
  // A descriptor of the process itself: its end is an event, waited on with a
  // deadline and no clock of our own.
  const UniqueFd process(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
  while (!Poll()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Checked after Poll, so a child that has already ended is collected even when the deadline
    // has passed.
    if (left <= 0) return std::nullopt;
    if (!process) {
      // No pidfd (an old kernel): a blocking wait in short steps.
      poll(nullptr, 0, static_cast<int>(std::min<long>(left, 10)));
      continue;
    }
    pollfd ready{process.Get(), POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::min<long>(left, 1 << 30))) < 0 && errno == EINTR)
      return Poll();
  }
  return status_;
}

UniqueFd ChildProcess::EndFd() const {
  if (pid_ <= 0 || status_) return {};
  return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
}

void ChildProcess::Signal(int sig) const {
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

void ChildProcess::Kill() {
  if (pid_ <= 0 || Poll()) return;
  kill(pid_, SIGKILL);
  int status = 0;
  // Only an interrupted wait is repeated; SIGKILL cannot be caught, so the end is sure to come.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = ShellStatus(status);
}

// With PATH "bin::/usr/bin" only /usr/bin is tried, as the relative and the empty entry do not
// start with '/'. The regular-file test matters because a folder can have execute permission too.
std::string FindOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    const std::string candidate = folder + "/" + name;
    struct stat st {};
    if (folder.starts_with('/') && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace pc
