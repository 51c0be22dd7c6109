/*
 * Writes an rsyslogd configuration, runs the daemon on it as a child process and lets a test read
 * the files it produces. The constructor derives the paths from one stem and returns only once a
 * probe succeeds: a connection when listening on TCP, the socket's presence otherwise. Signal,
 * Stop and the destructor then act on the stored pid. WaitForLines is independent of the server
 * object and polls a file by its path.
 */
#include "rsyslog_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child_env.h"
#include "exit_status.h"
#include "ser2net_server.h"

namespace ktest {
namespace {

constexpr const char* kRsyslogd = "/usr/sbin/rsyslogd";

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// The probe is a real connection, closed at once, so the listener briefly sees a client that sends
// nothing.
bool AcceptsOnLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return accepted;
}

pid_t StartRsyslogd(const std::string& conf_path, const std::string& stem,
                    const std::function<bool()>& ready) {
  const std::string log = stem + ".rsyslogd.out";
  // With -n the daemon stays in the foreground, so the forked pid remains its own and can be
  // signalled and reaped. The pid file is named by the stem, which lets several servers share a
  // folder. The image is built before the fork, leaving the child only simple system calls.
  const ExecImage image(kRsyslogd, {"-n", "-f", conf_path, "-i", stem + ".pid"}, {});
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) ThrowErrno("open " + log);
  const pid_t pid = fork();
  if (pid < 0) ThrowErrno("fork");
  if (pid == 0) {
    // In a process group of its own, the daemon is not hit by a Ctrl-C typed at the test's
    // terminal.
    setpgid(0, 0);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    execve(image.Argv()[0], image.Argv(), image.Envp());
    _exit(127);
  }
  close(out);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    // An early exit is noticed here within about 10 ms, without waiting for the deadline.
    if (TryReap(pid) || std::chrono::steady_clock::now() > deadline) {
      KillAndReap(pid);
      throw std::runtime_error("rsyslogd did not start:\n" + ReadWholeFile(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pid;
}

void StopRsyslogd(pid_t pid) {
  if (pid < 0) return;
  // A daemon frozen by Stop cannot act on SIGTERM until it is continued.
  kill(pid, SIGCONT);
  kill(pid, SIGTERM);
  KillAndReap(pid);
}

bool RsyslogTestable(std::string& why_not) {
  if (access(kRsyslogd, X_OK) == 0) return true;
  why_not = "rsyslogd is not installed (KAVENDO_SETUP_RSYSLOG=1 scripts/setup installs it)";
  return false;
}

RsyslogServer::RsyslogServer(const TempDir& dir, const Config& config) {
  const std::string stem = (dir.Path() / config.name).string();
  const std::string work = stem + ".work";
  mkdir(work.c_str(), 0700);
  socket_ = stem + ".sock";
  file_ = stem + ".log";
  priority_file_ = stem + ".priority";
  std::ostringstream conf;
  // SysSock.Use="off" keeps imuxsock from opening the system's own log socket; it reads only an
  // input added below.
  conf << "global(workDirectory=\"" << work << "\" localHostname=\"" << config.name << "\")\n"
       << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n";
  if (config.listen_tcp) {
    port_ = FreeTcpPort();
    conf << "module(load=\"imtcp\")\n"
         << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << port_ << "\")\n";
  } else {
    conf << "input(type=\"imuxsock\" Socket=\"" << socket_ << "\")\n";
  }
  // The *.* selector matches each facility and severity, so a message goes to this file, to the
  // priority file and, if configured, to the forwarder.
  conf << "*.* action(type=\"omfile\" file=\"" << file_ << "\" template=\"" << config.file_format
       << "\")\n";
  // Each message's facility and severity, one line each, for the tests that ask.
  conf << "template(name=\"priority\" type=\"string\" "
          "string=\"%syslogfacility-text%.%syslogseverity-text%\\n\")\n"
       << "*.* action(type=\"omfile\" file=\"" << stem << ".priority\" template=\"priority\")\n";
  if (config.forward_to != 0) {
    // A retry count of -1 means no limit, so a station keeps trying while its central server is
    // away.
    conf << "*.* action(type=\"omfwd\" target=\"127.0.0.1\" port=\"" << config.forward_to
         << "\" protocol=\"tcp\" action.resumeRetryCount=\"-1\")\n";
  }
  const std::string conf_path = stem + ".conf";
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before the daemon reads it.
  std::ofstream(conf_path) << conf.str();

  pid_ = StartRsyslogd(conf_path, stem, [&] {
    return config.listen_tcp ? AcceptsOnLoopback(port_) : Exists(socket_);
  });
}

RsyslogServer::~RsyslogServer() {
  StopRsyslogd(pid_);
}

void RsyslogServer::Signal(int sig) {
  if (pid_ >= 0) kill(pid_, sig);
}

bool RsyslogServer::Stop() {
  if (pid_ < 0) return false;
  kill(pid_, SIGSTOP);
  // The signal is taken asynchronously: until every thread has stopped, its
  // socket's reader may still empty the queue a test is filling.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  for (;;) {
    bool all_stopped = true;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
      std::ifstream stat(task.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const std::size_t paren = text.rfind(')');
      // The state letter is two places after the last ')', and T means stopped. A thread that
      // vanished after being listed reads as empty text and counts as not stopped, which costs one
      // more round.
      if (paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] != 'T')
        all_stopped = false;
    }
    // Must come before the all_stopped test: if the folder cannot be listed the loop body never
    // runs and all_stopped is still true.
    if (ec) return false;
    if (all_stopped) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<std::string> WaitForLines(const std::string& path, std::size_t count,
                                      const std::string& needle, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t matching = 0;
    std::size_t at = 0;
    // Only text ended by a newline becomes a line: "a\nb" yields "a", and the unfinished "b" waits
    // for the next round, which reads the file afresh.
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(text.substr(at, end - at));
      if (lines.back().find(needle) != std::string::npos) ++matching;
    }
    // Returns all lines, not just the matching ones, and does so on time-out too, so the caller
    // has to check what it got.
    if (matching >= count || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace ktest
