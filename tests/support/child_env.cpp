/*
 * Builds the argument and environment arrays a child is started with. ChildEnvironment merges
 * defaults, overrides and the inherited variables into strings, CStringArray points into them, and
 * ExecImage owns both. Loading this code also redirects the settings paths of the test process
 * itself.
 */
#include "child_env.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace ktest {

namespace {

// In-process tests read the settings too: never from this machine's or this
// user's settings files.
const bool kSettingsFilesIsolated = [] {
  ::setenv("KAVENDO_SYSTEM_CONF", UnreachableSettingsFile().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", UnreachableConfigHome().c_str(), 1);
  // The value carries nothing; the constant exists so that its initialiser runs the two setenv
  // calls.
  return true;
}();

}  // namespace

std::string UnreachableSettingsFile() {
  return "/nonexistent/kavendo-test-system.conf";
}

std::string UnreachableConfigHome() {
  return "/nonexistent/kavendo-test-config";
}

std::string UnreachableComPath(int n) {
  return "/nonexistent/kavendo-test-com" + std::to_string(n);
}

std::vector<std::string> ChildEnvironment(const EnvOverrides& overrides) {
  EnvOverrides wanted = {{"TERM", "xterm-256color"},
                         {"KAVENDO_SOUND", "off"},
                         {"KAVENDO_SYSTEM_CONF", UnreachableSettingsFile()},
                         {"XDG_CONFIG_HOME", UnreachableConfigHome()}};
  for (int n = 1; n <= 4; ++n) wanted["KAVENDO_COM" + std::to_string(n)] = UnreachableComPath(n);
  // Overrides come after the defaults, so they replace them.
  for (const auto& [name, value] : overrides) wanted[name] = value;

  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    // Skipping names in `wanted` prevents a second entry for the same variable. An override of
    // nullopt thus removes one: it is dropped here and not added below.
    if (name.rfind("KAVENDO_", 0) == 0 || wanted.count(name) != 0) continue;
    entries.push_back(std::move(text));
  }
  for (const auto& [name, value] : wanted) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

std::vector<char*> CStringArray(std::vector<std::string>& entries) {
  std::vector<char*> pointers;
  for (auto& entry : entries) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  return pointers;
}

ExecImage::ExecImage(const std::string& program, const std::vector<std::string>& args,
                     const EnvOverrides& env)
    : env_strings_(ChildEnvironment(env)) {
  arg_strings_.push_back(program);
  arg_strings_.insert(arg_strings_.end(), args.begin(), args.end());
  // Pointers are taken after the strings are complete, since a later push_back could move them and
  // leave argv_ dangling.
  argv_ = CStringArray(arg_strings_);
  envp_ = CStringArray(env_strings_);
}

void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace ktest
