// tmux run as a command: on the default server, the one this process runs
// inside ($TMUX), or a server of its own (tmux -L NAME). Every argument is
// data: one ending in ';' is escaped so that it is not taken for tmux's
// command separator, and values tmux expands as formats go through
// FormatLiteral first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "pc/process/child_process.h"

namespace fleet {

struct CommandResult {
  int status = -1;  // the exit status; 127 when tmux could not be started
  std::string out;
  std::string err;
  bool timed_out = false;  // no answer within kCommandDeadline: `err` names the command
};

// How long any tmux command may take: a wedged server holds no fleet for ever.
inline constexpr std::chrono::seconds kCommandDeadline{5};

class Tmux {
 public:
  explicit Tmux(std::string socket_name = "") : socket_(std::move(socket_name)) {}

  // Runs `tmux [-L NAME] args...` with no input and its output read back
  // within kCommandDeadline; tmux gets no descriptor of this process but 0-2.
  CommandResult Run(const std::vector<std::string>& args) const;
  // Several commands in one tmux run, one after another.
  CommandResult RunAll(const std::vector<std::vector<std::string>>& commands) const;
  // Started on this process's terminal (attach), not waited for (not
  // running when it could not be started). `nested` leaves $TMUX out, for a client of
  // another server started from inside tmux.
  pc::ChildProcess StartOnTerminal(const std::vector<std::string>& args, bool nested) const;

  // The command as an operator would paste it into a shell ("tmux -L NAME
  // attach -t S"), each word quoted where it needs to be.
  std::string Shown(const std::vector<std::string>& args) const;
  const std::string& Socket() const { return socket_; }
  // tmux's path, looked up on PATH once.
  static const std::string& Program();

 private:
  std::vector<std::string> Argv(const std::vector<std::vector<std::string>>& commands) const;

  std::string socket_;
};

// Takes every client of `session` out of it: one switched there from another
// session of the server (the fleet started from inside tmux) goes back to the
// session it came from; the others (attached from outside, or a tmux in a
// tmux pane) are detached.
void LeaveSession(const Tmux& tmux, const std::string& session);

// A value that tmux expands as a format (the -s, -n and -c of new-session,
// new-window and respawn-pane), so that tmux keeps it as it is: '#' doubled.
std::string FormatLiteral(std::string_view text);

// `text` as one shell word: as it is when nothing in it means anything to a
// shell, else in single quotes, with control bytes and bytes that are not
// UTF-8 as $'\xNN' so that none reaches the terminal raw.
std::string ShellWord(std::string_view text);

// The lines of `text` split at tabs.
std::vector<std::vector<std::string>> TabbedLines(const std::string& text);

}  // namespace fleet
