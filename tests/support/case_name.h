// A table row's description as the name of its test case: GoogleTest takes
// letters, digits and '_' only, so every other byte becomes '_'.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace ktest {

inline std::string CaseName(std::string_view description) {
  std::string name(description);
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return name;
}

}  // namespace ktest
