// What a test's child process is started with. Its environment is the test's
// own, minus every inherited KAVENDO_ setting (a developer's COM2 pointed at a
// real port must never reach a test run), plus the test's overrides and safe
// defaults.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ktest {

using EnvOverrides = std::map<std::string, std::optional<std::string>>;

// "NAME=value" entries in the order of the test's environment, then the added
// ones. Defaults: TERM=xterm-256color, KAVENDO_SOUND=off, every COM port
// pointed at a path that cannot exist, and the settings files too, so that
// neither /etc/kavendo.conf nor the user's own file reaches a test run.
std::vector<std::string> ChildEnvironment(const EnvOverrides& overrides);

// The system-wide settings file and the XDG_CONFIG_HOME a test run has unless
// the test gives its own (this process's too, from its start): neither exists.
std::string UnreachableSettingsFile();
std::string UnreachableConfigHome();

// A path for KAVENDO_COMn that cannot exist, so that no test reaches a real port.
std::string UnreachableComPath(int n);

// Pointers into `entries` ending in nullptr, for execve.
std::vector<char*> CStringArray(std::vector<std::string>& entries);

// argv and envp for execve, built before the fork: the child only execs.
class ExecImage {
 public:
  ExecImage(const std::string& program, const std::vector<std::string>& args,
            const EnvOverrides& env);
  ExecImage(const ExecImage&) = delete;
  ExecImage& operator=(const ExecImage&) = delete;

  char* const* Argv() const { return argv_.data(); }
  char* const* Envp() const { return envp_.data(); }

 private:
  std::vector<std::string> arg_strings_;
  std::vector<std::string> env_strings_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

[[noreturn]] void ThrowErrno(const std::string& what);

}  // namespace ktest
