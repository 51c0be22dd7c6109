// The environment a test's child process gets: the test's own, minus every
// inherited KAVENDO_ setting (a developer's COM2 pointed at a real port must never
// reach a test run), plus the test's overrides and safe defaults.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ktest {

using EnvOverrides = std::map<std::string, std::optional<std::string>>;

// "NAME=value" entries in the order of the test's environment, then the added
// ones. Defaults: TERM=xterm-256color, KAVENDO_SOUND=off, and every COM port
// pointed at a path that cannot exist.
std::vector<std::string> ChildEnvironment(const EnvOverrides& overrides);

// Pointers into `entries` ending in nullptr, for execve.
std::vector<char*> CStringArray(std::vector<std::string>& entries);

}  // namespace ktest
