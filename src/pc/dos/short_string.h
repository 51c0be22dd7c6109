// Byte strings of at most 255 bytes, as the system keeps every text.
// Storing or appending past the capacity keeps the first bytes and drops the rest.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pc {

using ShortString = std::string;
constexpr std::size_t kShortStringCapacity = 255;

inline void AppendCut(ShortString& s, std::string_view tail,
                      std::size_t capacity = kShortStringCapacity) {
  if (s.size() >= capacity) return;
  s.append(tail.substr(0, capacity - s.size()));
}

inline void AppendCut(ShortString& s, char c, std::size_t capacity = kShortStringCapacity) {
  if (s.size() < capacity) s.push_back(c);
}

inline ShortString Cut(std::string_view s, std::size_t capacity = kShortStringCapacity) {
  return ShortString(s.substr(0, capacity));
}

}  // namespace pc
