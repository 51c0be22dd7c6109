/*
 * Runs tmux as a child process, either with its output collected through pipes or directly on the
 * caller's terminal, and splits tabbed text into fields. Argv builds the command line for both
 * ways and for the shown text, so all three name the same server. A collected run has a fixed
 * order: spawn, close the parent's write ends, drain both pipes, then wait for the child.
 */
#include "tmux.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace fleet {

namespace {

// The pointers lead into the strings' own storage, so the vector must outlive them and stay
// unchanged while they are used. The closing null ends the list, as the spawn call requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

int WaitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal is reported as shells do it: signal 9 gives 137.
  return 128 + WTERMSIG(status);
}

// Reads both pipes to their ends.
void Drain(int out_fd, int err_fd, CommandResult& result) {
  // Both pipes are watched at once: reading one to its end first could hang if the child were
  // blocked on filling the other.
  std::array<pollfd, 2> fds = {pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> into = {&result.out, &result.err};
  int open_fds = 2;
  std::array<char, 4096> buffer;
  while (open_fds > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        into[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // Reached at the end of the pipe or on a real read error; an interrupted read is tried
        // again next round. poll skips the entry once its descriptor is -1.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
}

}  // namespace

std::vector<std::string> Tmux::Argv(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"tmux"};
  // The server option has to stand before the tmux command name.
  if (!socket_.empty()) argv.insert(argv.end(), {"-L", socket_});
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

CommandResult Tmux::Run(const std::vector<std::string>& args) const {
  CommandResult result;
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made on 1 and 2 don't
  // carry the flag. If a pipe can't be made, the status stays -1.
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> argv = Argv(args);
  std::vector<char*> pointers = Pointers(argv);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "tmux", &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, Drain would never see the end of that pipe.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    result.status = 127;
    result.err = std::string("tmux: ") + std::strerror(spawned);
    return result;
  }
  // Draining comes before waiting, since a child blocked on a full pipe would never exit.
  Drain(out[0], err[0], result);
  result.status = WaitStatus(pid);
  return result;
}

int Tmux::RunOnTerminal(const std::vector<std::string>& args, bool nested) const {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // tmux refuses to attach inside itself while TMUX is set. The "=" in the comparison keeps
    // other names such as TMUX_PANE.
    if (nested && std::strncmp(*e, "TMUX=", 5) == 0) continue;
    env.emplace_back(*e);
  }
  std::vector<char*> env_pointers = Pointers(env);
  std::vector<std::string> argv = Argv(args);
  std::vector<char*> pointers = Pointers(argv);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "tmux", nullptr, nullptr, pointers.data(), env_pointers.data()) != 0)
    return 127;
  return WaitStatus(pid);
}

std::string Tmux::Shown(const std::vector<std::string>& args) const {
  std::string text;
  for (const std::string& arg : Argv(args)) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

// "a\tb\n\nc" gives {a, b}, {""} and {c}: an empty line has one empty field, and a final newline
// adds no line.
std::vector<std::vector<std::string>> TabbedLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> fields;
    std::size_t field = at;
    for (;;) {
      const std::size_t tab = text.find('\t', field);
      // A tab past the line's end belongs to a later line, so the rest of this line is its last
      // field.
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
