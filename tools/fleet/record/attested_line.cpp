#include "record/attested_line.h"

#include <climits>
#include <cstdlib>

namespace fleet {

namespace {

bool Digits(std::string_view text) {
  if (text.empty() || text.size() > 10) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The value of a JSON-escaped string (rsyslog's `json` option) up to its
// closing quote, taken off `rest`; nullopt for a broken one.
std::optional<std::string> QuotedValue(std::string_view& rest) {
  if (!rest.starts_with('"')) return std::nullopt;
  std::string value;
  for (std::size_t i = 1; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '"') {
      rest.remove_prefix(i + 1);
      return value;
    }
    if (c != '\\') {
      value += c;
      continue;
    }
    if (++i >= rest.size()) return std::nullopt;
    switch (rest[i]) {
      case '"':
        value += '"';
        break;
      case '\\':
        value += '\\';
        break;
      case '/':
        value += '/';
        break;
      case 'b':
        value += '\b';
        break;
      case 'f':
        value += '\f';
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case 'u': {
        // rsyslog writes only control bytes this way.
        if (i + 4 >= rest.size() || rest.substr(i + 1, 2) != "00") return std::nullopt;
        const std::string hex(rest.substr(i + 3, 2));
        char* end = nullptr;
        const long byte = std::strtol(hex.c_str(), &end, 16);
        if (end != hex.c_str() + 2) return std::nullopt;
        value += static_cast<char>(byte);
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// "[name=value ...] " with exactly `names`, in that order, taken off `rest`;
// the values of the names in `quoted` are quoted, the others one word (digits
// only for the ids).
std::optional<std::vector<std::string>> Bracket(std::string_view& rest,
                                                const std::vector<std::string_view>& names,
                                                std::string_view quoted) {
  std::string_view at = rest;
  if (!at.starts_with('[')) return std::nullopt;
  at.remove_prefix(1);
  std::vector<std::string> values;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (!at.starts_with(' ')) return std::nullopt;
      at.remove_prefix(1);
    }
    if (!at.starts_with(names[i]) || at.substr(names[i].size(), 1) != "=") return std::nullopt;
    at.remove_prefix(names[i].size() + 1);
    if (names[i] == quoted) {
      std::optional<std::string> value = QuotedValue(at);
      if (!value) return std::nullopt;
      values.push_back(std::move(*value));
      continue;
    }
    const std::size_t end = at.find_first_of(" ]");
    const std::string_view word = at.substr(0, end);
    if (end == std::string_view::npos || word.empty()) return std::nullopt;
    if (names[i] != "from" && !Digits(word)) return std::nullopt;
    values.emplace_back(word);
    at.remove_prefix(end);
  }
  if (!at.starts_with("] ")) return std::nullopt;
  at.remove_prefix(2);
  rest = at;
  return values;
}

}  // namespace

std::optional<AttestedSender> TakeAttestedSender(std::string_view& message) {
  std::string_view rest = message;
  AttestedSender sender;
  if (const auto centre = Bracket(rest, {"from", "claimed"}, "claimed")) {
    sender.from = (*centre)[0];
    sender.claimed = (*centre)[1];
  }
  const auto station = Bracket(rest, {"uid", "gid", "pid", "exe"}, "exe");
  if (!station) return std::nullopt;
  sender.uid = (*station)[0];
  sender.gid = (*station)[1];
  sender.pid = (*station)[2];
  sender.exe = (*station)[3];
  message = rest;
  return sender;
}

TrustedPrograms DefaultTrustedPrograms() {
  TrustedPrograms trusted{{KAVENDO_INSTALLED_PROGRAM}};
  // A package installs under a prefix of its own (/usr): the kavendo beside
  // this program is the installed one too.
  char self[PATH_MAX];
  if (realpath("/proc/self/exe", self) != nullptr) {
    const std::string path = self;
    trusted.paths.push_back(path.substr(0, path.rfind('/') + 1) + "kavendo");
  }
  return trusted;
}

void Trust(TrustedPrograms& trusted, const std::string& program) {
  trusted.paths.push_back(program);
  char real[PATH_MAX];
  if (realpath(program.c_str(), real) != nullptr) trusted.paths.emplace_back(real);
}

SenderProgram ProgramOf(const AttestedSender& sender, const TrustedPrograms& trusted) {
  if (sender.exe.empty()) return SenderProgram::kNotAttested;
  // The kernel's name for a program file replaced while it ran (an upgrade).
  std::string_view exe = sender.exe;
  if (exe.ends_with(" (deleted)")) exe.remove_suffix(10);
  for (const std::string& path : trusted.paths)
    if (exe == path) return SenderProgram::kTrusted;
  return SenderProgram::kOther;
}

std::string SenderText(const AttestedSender& sender, SenderProgram program) {
  std::string text = "uid " + sender.uid;
  if (program == SenderProgram::kNotAttested) text += ", program not attested";
  return text;
}

}  // namespace fleet
