#include "child_env.h"

#include <cstring>

extern char** environ;

namespace ktest {

std::vector<std::string> ChildEnvironment(const EnvOverrides& overrides) {
  EnvOverrides wanted = {
      {"TERM", "xterm-256color"},
      {"KAVENDO_SOUND", "off"},
      {"KAVENDO_COM1", "/nonexistent/kavendo-test-com1"},
      {"KAVENDO_COM2", "/nonexistent/kavendo-test-com2"},
      {"KAVENDO_COM3", "/nonexistent/kavendo-test-com3"},
      {"KAVENDO_COM4", "/nonexistent/kavendo-test-com4"},
  };
  for (const auto& [name, value] : overrides) wanted[name] = value;

  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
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

}  // namespace ktest
