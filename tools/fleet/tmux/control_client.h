// One connection to tmux in control mode (`tmux -C attach`, no pane output,
// its size ignored), held by the fleet's owner: commands go out on it one a
// line and their answers come back in order, with what tmux tells of the
// session between them (a subscription's change, a window closed, its end).
// Nothing is polled: its descriptor is waited on with the owner's others.
//
//   client.Send({"new-window", "-d", "-t", "=s:3", "cat"}, [](const CommandResult& r) {...});
//   poll(client.Fd()...) -> client.OnReadable() -> replies and notifications
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/process/child_process.h"
#include "pc/process/unique_fd.h"
#include "tmux/tmux.h"

namespace fleet {

// `arg` as one word for tmux's command parser, whatever bytes it holds: in
// double quotes, with '\', '"' and '$' escaped, and in octal every byte that
// is not printable ASCII (raw, tmux would read it as UTF-8 and mend it) and
// '~' (a leading one, even quoted, is a home folder to tmux).
std::string ControlQuoted(std::string_view arg);
// A command for tmux's parser, each word quoted (a hook's command, or a line
// of control mode before its line end).
std::string ControlWords(const std::vector<std::string>& args);

// What tmux says outside a command's answer, split at its first blank:
// "%subscription-changed" "title $1 @2 3 %4 : text".
struct Notification {
  std::string name;
  std::string rest;
};

class ControlClient {
 public:
  using Clock = std::chrono::steady_clock;
  using Reply = std::function<void(const CommandResult&)>;

  // Attaches to `session` of the server `socket` ("" the default one); false
  // with `error` said when tmux could not be started.
  bool Start(const std::string& socket, const std::string& session, std::string& error);

  // Queues a command; `done` gets its answer in order (never called once the
  // connection has ended).
  void Send(const std::vector<std::string>& args, Reply done = {});

  // For poll: read always, write while commands wait to go out.
  int ReadFd() const { return from_tmux_.Get(); }
  int WriteFd() const { return to_tmux_.Get(); }
  bool WantsToWrite() const { return !outgoing_.empty(); }

  // Reads what tmux sent: answers to their senders, notifications to
  // `on_notification`. False once the connection has ended (%exit or its end).
  bool OnReadable();
  void OnWritable();

  // The deadline of the oldest unanswered command, if any.
  std::optional<Clock::time_point> Deadline() const;
  // The oldest unanswered command's words, as the fleet names it.
  std::string Oldest() const;
  bool Ended() const { return ended_; }
  // The connection given up: tmux's client ended, nothing more is answered.
  void Close();

  std::function<void(const Notification&)> on_notification;

 private:
  struct Pending {
    std::string name;
    Reply done;
    Clock::time_point deadline;
  };
  void Line(std::string_view line);

  pc::ChildProcess tmux_;
  pc::UniqueFd to_tmux_, from_tmux_;
  std::string outgoing_, incoming_;
  std::deque<Pending> pending_;
  // The answer being read: its lines, and whether it is one of ours.
  std::optional<CommandResult> block_;
  bool block_ours_ = false;
  bool ended_ = false;
};

}  // namespace fleet
