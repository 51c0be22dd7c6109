// Environment variables set for one in-process test and put back as they were
// when it ends, the program's settings read again after every change, so that
// no setting leaks into the next test of the same process. (A program run on a
// pty gets its environment through PtyOptions::env instead.)
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_env.h"
#include "pc/settings.h"

namespace ktest {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv() {
    // Newest first, so a variable changed twice ends with its first saved value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    pc::RereadSettings();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const std::string& name, const std::string& value) {
    Save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    pc::RereadSettings();
  }
  void Unset(const std::string& name) {
    Save(name);
    ::unsetenv(name.c_str());
    pc::RereadSettings();
  }
  // Every COM port pointed at a path that cannot exist: on these machines the
  // first serial device is the console.
  void NoComPorts() {
    for (int n = 1; n <= 4; ++n) Set("KAVENDO_COM" + std::to_string(n), UnreachableComPath(n));
  }

 private:
  void Save(const std::string& name) {
    const char* old = ::getenv(name.c_str());
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace ktest
