/*
 * Makes groups of new files under one free name, and turns lists of values into tab-separated
 * lines and back. Writing goes from EncodedRecord through EncodedField, reading from
 * DecodedRecords through DecodedField. As tabs and line feeds inside values are escaped on the way
 * out, the reader can split on those bytes first and decode afterwards.
 */
#include "state/fleet_files.h"

#include <cerrno>
#include <cstring>

#include "pc/text_escape.h"

namespace fleet {

std::optional<std::string> ClaimNames(const StateFolder& folder, const std::string& stem,
                                      const std::vector<std::string>& suffixes,
                                      std::string& error) {
  // `error` has to be empty on entry, as text in it ends the search at the first taken name.
  // EEXIST leaves it empty and goes on to the next number; another errno fills it and stops.
  for (int n = 1; n <= 1000; ++n) {
    const std::string candidate = n == 1 ? stem : stem + "-" + std::to_string(n);
    std::vector<std::string> made;
    bool taken = false;
    for (const std::string& suffix : suffixes) {
      const std::string name = candidate + suffix;
      if (!folder.MakeFile(name)) {
        taken = true;
        if (errno != EEXIST)
          error = pc::EscapedText(folder.PathOf(name)) + ": " + std::strerror(errno);
        break;
      }
      made.push_back(name);
    }
    if (!taken) return candidate;
    // A name half taken is given back: with suffixes .plan and .log, if x.log exists, the x.plan
    // just made is removed and x-2 is tried.
    for (const std::string& name : made) folder.Remove(name);
    if (!error.empty()) return std::nullopt;
  }
  error = pc::EscapedText(folder.PathOf(stem)) + ": every name taken";
  return std::nullopt;
}

std::string EncodedField(std::string_view value) {
  std::string field;
  for (const char c : value) {
    switch (c) {
      case '\\':
        field += "\\\\";
        break;
      case '\t':
        field += "\\t";
        break;
      case '\n':
        field += "\\n";
        break;
      case '\r':
        field += "\\r";
        break;
      default:
        field += c;
    }
  }
  return field;
}

std::string DecodedField(std::string_view field) {
  std::string value;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      value += field[i];
      continue;
    }
    const char next = field[++i];
    // The last case decodes the escaped backslash; a backslash before some other byte drops out.
    value += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return value;
}

std::string EncodedRecord(const std::vector<std::string>& values) {
  std::string line;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) line += '\t';
    line += EncodedField(values[i]);
  }
  return line + "\n";
}

std::vector<std::vector<std::string>> DecodedRecords(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without the npos test, end + 1 would wrap to 0 and an unterminated last line would be read
    // for ever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::vector<std::string> fields;
    // An empty line still gives one empty field, so callers may read a record's first field
    // untested.
    for (;;) {
      const std::size_t tab = line.find('\t');
      fields.push_back(DecodedField(line.substr(0, tab)));
      if (tab == std::string_view::npos) break;
      line = line.substr(tab + 1);
    }
    records.push_back(std::move(fields));
  }
  return records;
}

}  // namespace fleet
