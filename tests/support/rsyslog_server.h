// rsyslogd started by a test, as the test's own user, with a configuration of
// its own in the test's folder: a station's system log (a socket the program
// sends to, a file it writes, a server it forwards to) or a shop's central one
// (a TCP listener and its file). Nothing of the machine's own log is touched.
//
//   RsyslogServer centre(dir, {.name = "centre", .listen_tcp = true});
//   RsyslogServer station(dir, {.name = "station-a", .forward_to = centre.TcpPort()});
//   options.env["KAVENDO_SYSLOG"] = station.SocketPath();
//   WaitForLines(centre.FilePath(), 2)
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "temp_files.h"

namespace ktest {

// Whether rsyslogd is installed; if not, `why_not` says how to get it.
bool RsyslogTestable(std::string& why_not);

// rsyslogd on the configuration at `conf_path` (its output in
// STEM.rsyslogd.out), once `ready` holds; throws, with what it said, when it
// ends or is not ready within 10 s. StopRsyslogd ends it.
pid_t StartRsyslogd(const std::string& conf_path, const std::string& stem,
                    const std::function<bool()>& ready);
void StopRsyslogd(pid_t pid);

// Whether a TCP connection to 127.0.0.1:`port` is taken.
bool AcceptsOnLoopback(int port);

class RsyslogServer {
 public:
  struct Config {
    std::string name;         // its host name, and its files' stem
    bool listen_tcp = false;  // a central server: imtcp on a free port
    int forward_to = 0;       // a station: omfwd over TCP to 127.0.0.1:PORT
    std::string file_format = "RSYSLOG_FileFormat";
  };

  // Starts it and waits until its socket (or TCP port) takes messages.
  RsyslogServer(const TempDir& dir, const Config& config);
  ~RsyslogServer();
  RsyslogServer(const RsyslogServer&) = delete;
  RsyslogServer& operator=(const RsyslogServer&) = delete;

  std::string SocketPath() const { return socket_; }
  std::string FilePath() const { return file_; }
  // "user.info", "local3.warning": one line a message, in the file's order.
  std::string PriorityFile() const { return priority_file_; }
  int TcpPort() const { return port_; }
  void Signal(int sig);
  // SIGSTOP, and true once every one of its threads has stopped.
  bool Stop();

 private:
  std::string socket_;
  std::string file_;
  std::string priority_file_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The lines of `path` once it holds at least `count` whole ones that contain
// `needle`, or what it holds when `seconds` have passed.
std::vector<std::string> WaitForLines(const std::string& path, std::size_t count,
                                      const std::string& needle = "kavendo", int seconds = 15);

}  // namespace ktest
