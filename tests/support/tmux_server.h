// A tmux server of a test's own (tmux -L NAME, a name no other test uses),
// read and typed at as an operator would with capture-pane and send-keys, and
// killed with everything in it when the test ends.
//
//   TmuxServer tmux;
//   options.args = {"--socket", tmux.Socket(), "jobs.txt"};
//   ASSERT_TRUE(tmux.WaitFor("jobs:0", [](const std::string& s) { ... }));
//   tmux.Keys("jobs:1", {"Space"});
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "exit_status.h"

namespace ktest {

// Whether tmux is installed (setup installs it); if not, `why_not` says so.
bool TmuxTestable(std::string& why_not);

class TmuxServer {
 public:
  TmuxServer();
  ~TmuxServer();
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  const std::string& Socket() const { return socket_; }

  struct Result {
    int status = -1;
    std::string out;
  };
  // tmux -L NAME args..., its standard output (standard error dropped).
  Result Run(const std::vector<std::string>& args) const;
  // The pane's screen as text, one line a row; "" when there is no such pane.
  std::string Capture(const std::string& target) const;
  void Keys(const std::string& target, const std::vector<std::string>& keys) const;
  // Polls the pane until `done` holds for its text; false at the time-out.
  bool WaitFor(const std::string& target, const std::function<bool(const std::string&)>& done,
               std::chrono::milliseconds timeout = kDefaultTimeout) const;
  bool HasSession(const std::string& name) const;
  // The job windows of a fleet's `session` answered as an operator would:
  // Space at the completion screen and the info file's missing-file screen,
  // ESC at the info file; each screen once (`answered` keeps, by window, the
  // screen last answered).
  void AnswerJobs(const std::string& session, std::map<std::string, std::string>& answered) const;
  // The same again and again until the overview says every job has ended;
  // false at the time-out.
  bool AnswerJobsToTheEnd(const std::string& session, std::map<std::string, std::string>& answered,
                          std::chrono::milliseconds timeout) const;
  // `format` of each client an operator attached, one a line: the fleet's own
  // control-mode connection is left out.
  std::string Clients(const std::string& format = "#{client_name}") const;

 private:
  std::string socket_;
};

}  // namespace ktest
