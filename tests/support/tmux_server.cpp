/*
 * Drives a private tmux server by running the tmux client once per request. Run puts the server's
 * socket name before the arguments, and RunTmux forks, collects standard output and turns the exit
 * into a status. Capture, Keys and the queries are built on Run, and the waiting methods poll
 * Capture every 100 ms. Failed commands do not throw: they show as a non-zero status or empty
 * text.
 */
#include "tmux_server.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "child_env.h"

namespace ktest {

namespace {

TmuxServer::Result RunTmux(const std::vector<std::string>& args) {
  // Built before the fork, so the child has only descriptors to set up before it execs.
  ExecImage image("tmux", args, {{"TMUX", std::nullopt}});
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) ThrowErrno("pipe");
  const pid_t pid = fork();
  if (pid < 0) ThrowErrno("fork");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(null, 2);
    execvpe("tmux", image.Argv(), image.Envp());
    // A failed exec thus reaches the parent as status 127, which TmuxTestable takes as tmux
    // missing.
    _exit(127);
  }
  // While the parent held this end open, the read loop below would not see end of file.
  close(out[1]);
  TmuxServer::Result result;
  char buffer[4096];
  ssize_t n;
  // Drained before waitpid: a child blocked on a full pipe would not exit.
  while ((n = read(out[0], buffer, sizeof buffer)) != 0) {
    if (n > 0)
      result.out.append(buffer, static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace

bool TmuxTestable(std::string& why_not) {
  if (RunTmux({"-V"}).status == 0) return true;
  why_not = "tmux is not installed (scripts/setup installs it)";
  return false;
}

TmuxServer::TmuxServer() {
  // The pid separates test processes and the count separates servers within one:
  // kavendo-test-4321-1, then kavendo-test-4321-2.
  static int count = 0;
  socket_ = "kavendo-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
}

TmuxServer::~TmuxServer() {
  Run({"kill-server"});
}

TmuxServer::Result TmuxServer::Run(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"-L", socket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunTmux(argv);
}

std::string TmuxServer::Capture(const std::string& target) const {
  const Result r = Run({"capture-pane", "-p", "-t", target});
  return r.status == 0 ? r.out : "";
}

void TmuxServer::Keys(const std::string& target, const std::vector<std::string>& keys) const {
  std::vector<std::string> args = {"send-keys", "-t", target};
  args.insert(args.end(), keys.begin(), keys.end());
  Run(args);
}

bool TmuxServer::WaitFor(const std::string& target,
                         const std::function<bool(const std::string&)>& done,
                         std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so even a zero time-out looks once.
    if (done(Capture(target))) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool TmuxServer::HasSession(const std::string& name) const {
  // The "=" asks for an exact name; without it tmux would also accept a prefix, "job" for "jobs".
  return Run({"has-session", "-t", "=" + name}).status == 0;
}

std::string TmuxServer::Clients(const std::string& format) const {
  // The flag leads each line: "0/dev/pts/3" is kept as "/dev/pts/3", while a line starting with
  // "1" is control mode and dropped.
  const Result listed = Run({"list-clients", "-F", "#{client_control_mode}" + format});
  std::string clients;
  std::size_t at = 0;
  while (at < listed.out.size()) {
    const std::size_t end = listed.out.find('\n', at);
    const std::string line = listed.out.substr(at, end - at);
    if (line.starts_with("0")) clients += line.substr(1) + "\n";
    at = end == std::string::npos ? listed.out.size() : end + 1;
  }
  return clients;
}

void TmuxServer::AnswerJobs(const std::string& session,
                            std::map<std::string, std::string>& answered) const {
  const auto has = [](const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
  };
  std::istringstream ids(Run({"list-windows", "-t", "=" + session, "-F", "#{window_id}"}).out);
  for (std::string id; std::getline(ids, id);) {
    const std::string screen = Capture(id);
    // A first visit finds an empty entry, which cannot equal the screen, as empty captures are
    // skipped first.
    if (screen.empty() || answered[id] == screen) continue;
    if (has(screen, "OK! , nyomjon space-t !") || has(screen, "info-file")) {
      Keys(id, {"Space"});
    } else if (has(screen, "\u2551info3")) {
      Keys(id, {"Escape"});
    } else {
      continue;
    }
    // Reached only after a key was sent, so an unrecognised screen is looked at again on the next
    // call.
    answered[id] = screen;
  }
}

bool TmuxServer::AnswerJobsToTheEnd(const std::string& session,
                                    std::map<std::string, std::string>& answered,
                                    std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked before answering, so no keys are sent once window 0 reports the end.
    if (Capture("=" + session + ":0").find("every job has ended") != std::string::npos) return true;
    AnswerJobs(session, answered);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace ktest
