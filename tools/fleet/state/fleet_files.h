// The fleet's own files: read only when they are regular files, named so that
// no other fleet has the name whatever the clock, and written as tab-separated
// records whose values may hold any byte.
//
//   ReadRegularFile(path, kJobFileLimit, text)   "" or the one line that says why not
//   ClaimNames(folder, "fleet-x-20261231-101500", {".plan", ".log"})
//   EncodedRecord({"folder", "/a\tb"})  ->  "folder\t/a\\tb\n"
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "pc/regular_file.h"
#include "state/state_folder.h"

namespace fleet {

// A job file larger than this is not one.
inline constexpr std::int64_t kJobFileLimit = 1 << 20;

// A regular file read whole, "" or the one line that says why not.
using pc::ReadRegularFile;

// The first of `stem`, `stem-2`, `stem-3`, ... for which every file
// stem + suffix could be made new (O_EXCL) in `folder`: those files exist,
// empty, when it returns; nullopt when none could be made (the reason in
// `error`).
std::optional<std::string> ClaimNames(const StateFolder& folder, const std::string& stem,
                                      const std::vector<std::string>& suffixes, std::string& error);

// `text` as a whole decimal number of type T, without sign unless T has one;
// nullopt when it is not one or T cannot hold it.
template <class T>
std::optional<T> NumberOf(std::string_view text) {
  T value{};
  if (text.empty() || text[0] == '+') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One value of a record: '\', tab, line feed and carriage return as \\, \t, \n
// and \r, every other byte as it is.
std::string EncodedField(std::string_view value);
std::string DecodedField(std::string_view field);

// A record's line: the fields encoded, tab-separated, with a line feed.
std::string EncodedRecord(const std::vector<std::string>& values);
// Every line of `text` as its decoded fields.
std::vector<std::vector<std::string>> DecodedRecords(std::string_view text);

}  // namespace fleet
