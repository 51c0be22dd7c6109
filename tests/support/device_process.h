// The simulated device on its own pseudo-terminal: started with its arguments,
// it prints the path of the line's far end as its first line of output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "child_env.h"
#include "exit_status.h"

namespace ktest {

class DeviceProcess {
 public:
  // Starts `program` (KAVENDO_DEVICE_BINARY in the tests) and waits for the
  // first line; throws when it does not come within `timeout`.
  explicit DeviceProcess(const std::string& program, std::vector<std::string> args = {},
                         const EnvOverrides& env = {},
                         std::chrono::milliseconds timeout = kDefaultTimeout);
  ~DeviceProcess();
  DeviceProcess(const DeviceProcess&) = delete;
  DeviceProcess& operator=(const DeviceProcess&) = delete;

  // The pty path to give the program as KAVENDO_COMn.
  const std::string& LinePath() const { return line_path_; }
  // Standard output after the first line, read until the device ends.
  const std::string& Output() const { return output_; }

  // Reads standard output until it holds `text`; false if the device ended or
  // `timeout` passed first.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout = kDefaultTimeout);
  std::optional<ExitStatus> WaitExit(std::chrono::milliseconds timeout = kDefaultTimeout);
  void Kill(int sig);
  pid_t Pid() const { return pid_; }

 private:
  // Reads stdout for up to `wait`; false at end of file or when nothing came.
  bool ReadSome(std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::string buffer_;
  std::string line_path_;
  std::string output_;
  std::optional<ExitStatus> status_;
};

}  // namespace ktest
