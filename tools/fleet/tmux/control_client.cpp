/*
 * Drives a tmux client over two pipes without blocking: Start launches it, Send queues a command
 * line together with a pending entry, OnWritable and OnReadable move bytes as the pipes allow, and
 * Line sorts what comes back into answer blocks and notifications. Answers are matched to commands
 * by order alone, so the front of pending_ has to be the command whose block comes next. Once the
 * connection ends, Close drops what is still queued without calling its replies.
 */
#include "tmux/control_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace fleet {

std::string ControlQuoted(std::string_view arg) {
  std::string word = "\"";
  for (const char c : arg) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"' || c == '$') {
      word += '\\';
      word += c;
    } else if (byte < 0x20 || byte >= 0x7f || c == '~') {
      char octal[8];
      // Three digits for each byte, so that a digit after it is not taken into the escape: a tab
      // before '1' gives \0111, and '~' gives \176.
      std::snprintf(octal, sizeof octal, "\\%03o", byte);
      word += octal;
    } else {
      word += c;
    }
  }
  return word + "\"";
}

std::string ControlWords(const std::vector<std::string>& args) {
  std::string words;
  for (const std::string& arg : args) {
    if (!words.empty()) words += ' ';
    words += ControlQuoted(arg);
  }
  return words;
}

bool ControlClient::Start(const std::string& socket, const std::string& session,
                          std::string& error) {
  pc::Pipe in = pc::MakePipe(), out = pc::MakePipe();
  if (!in.read || !out.read) {
    error = "no pipe for tmux";
    return false;
  }
  std::vector<std::string> argv = {Tmux::Program()};
  if (!socket.empty()) argv.insert(argv.end(), {"-L", socket});
  // The '=' makes tmux match the session's whole name, where a bare name could also match the
  // start of another's.
  argv.insert(argv.end(),
              {"-C", "attach-session", "-t", "=" + session, "-f", "no-output,ignore-size"});
  pc::ChildIo io;
  io.in = in.read.Get();
  io.out = out.write.Get();
  tmux_ = pc::ChildProcess::Start(argv, io, error);
  if (!tmux_.Running()) return false;
  to_tmux_ = std::move(in.write);
  from_tmux_ = std::move(out.read);
  // A server that stops reading never blocks the owner: what waits goes later.
  fcntl(to_tmux_.Get(), F_SETFL, fcntl(to_tmux_.Get(), F_GETFL) | O_NONBLOCK);
  // OnReadable reads until EAGAIN: on a blocking pipe its last read would hang.
  fcntl(from_tmux_.Get(), F_SETFL, fcntl(from_tmux_.Get(), F_GETFL) | O_NONBLOCK);
  return true;
}

void ControlClient::Send(const std::vector<std::string>& args, Reply done) {
  if (ended_) return;
  outgoing_ += ControlWords(args) + "\n";
  // The deadline counts from here, so time spent waiting in outgoing_ is part of it.
  pending_.push_back(
      {args.empty() ? "" : args[0], std::move(done), Clock::now() + kCommandDeadline});
  OnWritable();
}

void ControlClient::OnWritable() {
  while (!outgoing_.empty() && to_tmux_) {
    const ssize_t n = write(to_tmux_.Get(), outgoing_.data(), outgoing_.size());
    if (n > 0) {
      outgoing_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n < 0 && errno != EAGAIN) Close();
      return;
    }
  }
}

bool ControlClient::OnReadable() {
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(from_tmux_.Get(), buffer, sizeof buffer);
    if (n > 0) {
      incoming_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Only noted for now: the lines that came before the end are still handed out below, and then
    // Close runs.
    if (n == 0 || errno != EAGAIN) ended_ = true;
    break;
  }
  // A tail without its line end stays in incoming_ for the next read. Line gets a view into
  // incoming_, so a callback must not call OnReadable.
  std::size_t at = 0;
  for (std::size_t end; (end = incoming_.find('\n', at)) != std::string::npos; at = end + 1)
    Line(std::string_view(incoming_).substr(at, end - at));
  incoming_.erase(0, at);
  if (ended_) Close();
  return !ended_;
}

void ControlClient::Line(std::string_view line) {
  if (block_) {
    // An answer ends at %end or %error with the numbers of its %begin.
    const bool end = line.starts_with("%end "), error = line.starts_with("%error ");
    if (!end && !error) {
      block_->out.append(line).append("\n");
      return;
    }
    CommandResult result = std::move(*block_);
    block_.reset();
    // A block tmux opened by itself answers no entry; taking one for it would shift every later
    // answer to the wrong command.
    if (!block_ours_ || pending_.empty()) return;
    result.status = end ? 0 : 1;
    if (error) std::swap(result.out, result.err);
    // The entry leaves the queue before its reply runs, so the reply can itself call Send or
    // Close.
    Pending answered = std::move(pending_.front());
    pending_.pop_front();
    if (answered.done) answered.done(result);
    return;
  }
  if (line.starts_with("%begin ")) {
    block_.emplace();
    // Its flags are 1 for a command this client sent, 0 for tmux's own.
    block_ours_ = line.ends_with(" 1");
    return;
  }
  if (line == "%exit" || line.starts_with("%exit ")) {
    ended_ = true;
    return;
  }
  if (line.starts_with("%") && on_notification) {
    const std::size_t blank = line.find(' ');
    Notification n{std::string(line.substr(0, blank)),
                   blank == std::string_view::npos ? "" : std::string(line.substr(blank + 1))};
    on_notification(n);
  }
}

std::optional<ControlClient::Clock::time_point> ControlClient::Deadline() const {
  if (pending_.empty()) return std::nullopt;
  // Send gives every command the same span, so the front entry is also the first to run out.
  return pending_.front().deadline;
}

std::string ControlClient::Oldest() const {
  return pending_.empty() ? "" : pending_.front().name;
}

void ControlClient::Close() {
  ended_ = true;
  pending_.clear();
  outgoing_.clear();
  // Closed before the wait below, since a control client leaves at the end of its input.
  to_tmux_.Reset();
  from_tmux_.Reset();
  // Its end is waited for a moment, then it is killed: never left behind.
  if (tmux_.Running() && !tmux_.Wait(Clock::now() + std::chrono::seconds(1))) tmux_.Kill();
}

}  // namespace fleet
