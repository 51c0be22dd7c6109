// tmux run as a command: on the default server, the one this process runs
// inside ($TMUX), or a server of its own (tmux -L NAME).
#pragma once

#include <string>
#include <vector>

namespace fleet {

struct CommandResult {
  int status = -1;  // the exit status; 127 when tmux could not be started
  std::string out;
  std::string err;
};

class Tmux {
 public:
  explicit Tmux(std::string socket_name = "") : socket_(std::move(socket_name)) {}

  // Runs `tmux [-L NAME] args...` with no input and its output read back.
  CommandResult Run(const std::vector<std::string>& args) const;
  // Runs it on this process's terminal and waits (attach). `nested` leaves
  // $TMUX out, for a client of another server started from inside tmux.
  int RunOnTerminal(const std::vector<std::string>& args, bool nested) const;

  // The command as an operator would type it ("tmux -L NAME attach -t S").
  std::string Shown(const std::vector<std::string>& args) const;
  const std::string& Socket() const { return socket_; }

 private:
  std::vector<std::string> Argv(const std::vector<std::string>& args) const;

  std::string socket_;
};

// The lines of `text` split at tabs.
std::vector<std::vector<std::string>> TabbedLines(const std::string& text);

}  // namespace fleet
