/*
 * Runs the simulated device as a child with its standard output on a pipe. The constructor forks
 * and waits for the first line, which becomes the line path; later reads go to output_. status_ is
 * set once the child is reaped, and stdout_fd_ turns -1 at end of file; the other methods steer by
 * these two.
 */
#include "device_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

namespace ktest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

}  // namespace

DeviceProcess::DeviceProcess(const std::string& program, std::vector<std::string> args,
                             const EnvOverrides& env, milliseconds timeout) {
  const ExecImage image(program, args, env);

  int out[2];
  // With O_CLOEXEC both pipe ends close at exec, while the copy dup2 puts on standard output stays
  // open.
  if (pipe2(out, O_CLOEXEC) < 0) ThrowErrno("pipe2");
  pid_ = fork();
  if (pid_ < 0) ThrowErrno("fork");
  if (pid_ == 0) {
    // Its own process group: a Ctrl-C meant for the program never reaches it.
    setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    execve(image.Argv()[0], image.Argv(), image.Envp());
    _exit(127);
  }
  // Were the parent to keep its write end, the pipe would never report end of file.
  close(out[1]);
  stdout_fd_ = out[0];

  auto deadline = Clock::now() + timeout;
  while (buffer_.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    if (ReadSome(std::min(left, milliseconds(50)))) continue;
    if (stdout_fd_ < 0) break;  // end of file: it will print nothing more
    // Nothing came, so see whether the device has ended. Output it left in the pipe is still
    // drained, as the first line may be in it.
    if ((status_ = TryReap(pid_))) {
      while (ReadSome(milliseconds(0))) {
      }
      break;
    }
  }
  std::size_t newline = buffer_.find('\n');
  if (newline == std::string::npos) {
    // A throwing constructor gets no destructor call, so the child is ended here; -1 makes
    // KillAndReap do nothing when it is already reaped.
    KillAndReap(status_ ? -1 : pid_);
    status_ = status_ ? status_ : ExitStatus::Signal(SIGKILL);
    throw std::runtime_error(program + " printed no line path");
  }
  line_path_ = buffer_.substr(0, newline);
  output_ = buffer_.substr(newline + 1);
}

DeviceProcess::~DeviceProcess() {
  if (!status_) {
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + milliseconds(2000);
    while (!(status_ = TryReap(pid_)) && Clock::now() < deadline) usleep(10000);
    if (!status_) KillAndReap(pid_);
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

bool DeviceProcess::ReadSome(milliseconds wait) {
  if (stdout_fd_ < 0) return false;
  pollfd pfd{stdout_fd_, POLLIN, 0};
  if (poll(&pfd, 1, static_cast<int>(wait.count())) <= 0) return false;
  char chunk[4096];
  ssize_t n = read(stdout_fd_, chunk, sizeof chunk);
  if (n <= 0) {
    close(stdout_fd_);
    stdout_fd_ = -1;
    return false;
  }
  // An empty line_path_ means the constructor is still looking for the first line.
  if (line_path_.empty()) {
    buffer_.append(chunk, static_cast<std::size_t>(n));
  } else {
    output_.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

bool DeviceProcess::WaitForOutput(const std::string& text, milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (output_.find(text) == std::string::npos) {
    if (Clock::now() >= deadline || stdout_fd_ < 0) return false;
    ReadSome(milliseconds(20));
  }
  return true;
}

std::optional<ExitStatus> DeviceProcess::WaitExit(milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (!status_) {
    status_ = TryReap(pid_);
    if (status_) break;
    if (Clock::now() >= deadline) return std::nullopt;
    // After end of file ReadSome returns at once, and the sleep keeps the loop from spinning.
    // Reading while waiting also stops a full pipe from blocking the device.
    if (!ReadSome(milliseconds(20))) usleep(10000);
  }
  while (ReadSome(milliseconds(0))) {
  }
  return status_;
}

void DeviceProcess::Kill(int sig) {
  // A reaped pid may belong to another process by now, so it gets no signal.
  if (!status_) kill(pid_, sig);
}

}  // namespace ktest
