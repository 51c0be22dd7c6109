/*
 * Runs tmux commands as child processes and quotes the words that go into them. Argv makes the one
 * argument list that RunAll, StartOnTerminal and Shown share; RunAll starts it, drains both output
 * pipes and then waits for the exit, all against a single deadline, and Run is its case of one
 * command. ShellWord and FormatLiteral quote for different readers, a shell and tmux's format
 * expansion, so neither stands in for the other. LeaveSession works through Run and reads the
 * listing with TabbedLines.
 */
#include "tmux/tmux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/process/child_process.h"
#include "pc/process/unique_fd.h"
#include "pc/text_escape.h"

extern char** environ;

namespace fleet {

namespace {

// The pointers reach into `strings`, which must outlive them and stay unchanged meanwhile; the
// null marks the end of the list, as an environment block needs.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// tmux ends a command at an argument that ends in ';' unless a '\' stands
// before that ';' (it then takes off that '\' alone).
std::string NotASeparator(std::string arg) {
  // "a;" becomes "a\;", and "a\;" becomes "a\\;", from which tmux takes one '\' off again.
  if (arg.ends_with(';')) arg.insert(arg.size() - 1, 1, '\\');
  return arg;
}

// The character of `text` at `at` as UTF-8 that a terminal shows as text;
// 0 when the byte there is a control, not UTF-8 or a C1 control.
std::size_t PrintableLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return lead >= 0x20 && lead < 0x7f ? 1 : 0;
  // The length comes from the lead byte alone, and a stray continuation byte claims two as well;
  // the comparison below decides whether the bytes are text.
  const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  if (at + length > text.size()) return 0;
  const std::string_view one = text.substr(at, length);
  return pc::EscapedText(one) == one ? length : 0;
}

// A word no shell changes (zsh expands a leading '=').
bool PlainShellWord(std::string_view text) {
  // An empty word left unquoted would vanish from the command line.
  if (text.empty() || text.front() == '=') return false;
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) &&
        std::string_view("@%+=:,./-_").find(c) == std::string_view::npos)
      return false;
  }
  return true;
}

// Reads both pipes to their ends or until `deadline`; false when it passed.
bool Drain(int out_fd, int err_fd, CommandResult& result,
           pc::ChildProcess::Clock::time_point deadline) {
  // Both pipes are served as poll reports them: reading one to its end first could hang while tmux
  // is blocked on the other, full one.
  std::array<pollfd, 2> fds = {pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> into = {&result.out, &result.err};
  int open_fds = 2;
  std::array<char, 4096> buffer;
  while (open_fds > 0) {
    // Worked out anew each round, so that neither EINTR nor a trickle of output stretches the
    // deadline. Less than a millisecond left is cut to 0 and counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - pc::ChildProcess::Clock::now())
                          .count();
    if (left <= 0) return false;
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Tested against 0 and not POLLIN: a pipe closed with nothing in it may show POLLHUP alone,
      // and the read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        into[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips a negative descriptor, so the loop goes on with the other pipe.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> Tmux::Argv(const std::vector<std::vector<std::string>>& commands) const {
  std::vector<std::string> argv = {"tmux"};
  if (!socket_.empty()) argv.insert(argv.end(), {"-L", socket_});
  for (const std::vector<std::string>& command : commands) {
    // The words before the first command number 1 ("tmux") or 3 ("tmux -L NAME"); more than that
    // means a command is already in. This ';' stays unescaped, as it is meant to separate.
    if (argv.size() > (socket_.empty() ? 1u : 3u)) argv.emplace_back(";");
    for (const std::string& arg : command) argv.push_back(NotASeparator(arg));
  }
  return argv;
}

CommandResult Tmux::Run(const std::vector<std::string>& args) const {
  return RunAll({args});
}

const std::string& Tmux::Program() {
  // Looked up once: each command does not walk PATH again.
  static const std::string program = [] {
    const std::string found = pc::FindOnPath("tmux");
    return found.empty() ? std::string("tmux") : found;
  }();
  return program;
}

CommandResult Tmux::RunAll(const std::vector<std::vector<std::string>>& commands) const {
  CommandResult result;
  pc::Pipe out = pc::MakePipe(), err = pc::MakePipe();
  if (!out.read || !err.read) return result;
  std::vector<std::string> argv = Argv(commands);
  // Argv puts the bare name first, which is what Shown prints; the path found on PATH is used to
  // start it.
  argv[0] = Program();
  pc::ChildIo io;
  io.out = out.write.Get();
  io.err = err.write.Get();
  std::string error;
  pc::ChildProcess child = pc::ChildProcess::Start(argv, io, error);
  // This process's copies of the write ends must go before Drain: while one is open, read never
  // sees the end and the command would run to its deadline.
  out.write.Reset();
  err.write.Reset();
  if (!child.Running()) {
    result.status = 127;
    result.err = "tmux: " + error;
    return result;
  }
  const auto deadline = pc::ChildProcess::Clock::now() + kCommandDeadline;
  const bool drained = Drain(out.read.Get(), err.read.Get(), result, deadline);
  // The end of the output is not yet the exit, so the wait gets what is left of the same deadline.
  const std::optional<int> status = drained ? child.Wait(deadline) : std::nullopt;
  if (!status) {
    // A wedged server holds no one: the command is given up (and its client killed).
    child.Kill();
    result.status = -1;
    result.timed_out = true;
    std::vector<std::string> words;
    for (const std::vector<std::string>& command : commands)
      words.push_back(command.empty() ? "" : command[0]);
    std::string named;
    // Just the first word of each command is named, as in "new-window; select-window".
    for (const std::string& w : words) named += (named.empty() ? "" : "; ") + w;
    result.err = "tmux did not answer " + named + " within " +
                 std::to_string(kCommandDeadline.count()) + " s";
    return result;
  }
  result.status = *status;
  return result;
}

pc::ChildProcess Tmux::StartOnTerminal(const std::vector<std::string>& args, bool nested) const {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // The '=' is among the 5 characters compared, so TMUX_PANE and TMUX_TMPDIR are kept.
    if (nested && std::strncmp(*e, "TMUX=", 5) == 0) continue;
    env.emplace_back(*e);
  }
  std::vector<char*> env_pointers = Pointers(env);
  std::vector<std::string> argv = Argv({args});
  argv[0] = Program();
  pc::ChildIo io{0, 1, 2, env_pointers.data()};
  std::string error;
  return pc::ChildProcess::Start(argv, io, error);
}

std::string Tmux::Shown(const std::vector<std::string>& args) const {
  std::string text;
  // An argument "a;" is shown as 'a\;', which a shell turns back into the a\; that Run would pass.
  for (const std::string& arg : Argv({args})) {
    if (!text.empty()) text += ' ';
    text += ShellWord(arg);
  }
  return text;
}

void LeaveSession(const Tmux& tmux, const std::string& session) {
  const CommandResult clients = tmux.Run(
      {"list-clients", "-t", "=" + session, "-F", "#{client_control_mode}\t#{client_name}"});
  for (const std::vector<std::string>& client : TabbedLines(clients.out)) {
    // The fleet's owner's own connection (control mode) stays till the end.
    if (client.size() != 2 || client[0] != "0" || client[1].empty()) continue;
    // -l: the client's last session, which tmux keeps per client.
    if (tmux.Run({"switch-client", "-c", client[1], "-l"}).status != 0)
      tmux.Run({"detach-client", "-t", client[1]});
  }
}

std::string FormatLiteral(std::string_view text) {
  std::string literal;
  for (const char c : text) {
    literal += c;
    // "#{x}" becomes "##{x}", and tmux reads "##" as one plain '#'.
    if (c == '#') literal += '#';
  }
  return literal;
}

std::string ShellWord(std::string_view text) {
  if (PlainShellWord(text)) return std::string(text);
  std::string word;
  bool quoted = false;  // inside '...'
  for (std::size_t at = 0; at < text.size();) {
    if (const std::size_t length = PrintableLength(text, at); length > 0) {
      if (!quoted) word += '\'';
      quoted = true;
      if (text[at] == '\'') {
        // No quote can stand inside '...', so this closes, adds an escaped one and opens again,
        // which leaves `quoted` true: it's becomes 'it'\''s'.
        word += "'\\''";
      } else {
        word.append(text.substr(at, length));
      }
      at += length;
      continue;
    }
    if (quoted) word += '\'';
    quoted = false;
    char escaped[8];
    // Seven characters and the NUL fill `escaped` exactly. A tab between a and b gives
    // 'a'$'\x09''b'.
    std::snprintf(escaped, sizeof escaped, "$'\\x%02X'", static_cast<unsigned char>(text[at]));
    word += escaped;
    ++at;
  }
  if (quoted) word += '\'';
  return word.empty() ? "''" : word;
}

std::vector<std::vector<std::string>> TabbedLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a line end still counts, while a final line end adds no empty line:
    // "a\tb\nc\n" gives {a, b} and {c}.
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> fields;
    std::size_t field = at;
    for (;;) {
      const std::size_t tab = text.find('\t', field);
      // A tab past `end` belongs to a later line.
      if (tab == std::string::npos || tab > end) {
        fields.push_back(text.substr(field, end - field));
        break;
      }
      fields.push_back(text.substr(field, tab - field));
      field = tab + 1;
    }
    lines.push_back(std::move(fields));
    at = end + 1;
  }
  return lines;
}

}  // namespace fleet
