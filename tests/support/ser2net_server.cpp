/*
 * Runs ser2net on a free loopback port in front of a serial device, so that tests can reach the
 * device over the network. The constructor writes the configuration, forks the daemon and waits up
 * to five seconds for its port to be listening; Url then gives the address to connect to. Signal
 * leaves the server in place, while Kill ends it and clears the pid, after which both do nothing.
 */
#include "ser2net_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child_env.h"
#include "exit_status.h"
#include "network_faults.h"

namespace ktest {
namespace {

constexpr const char* kSer2net = "/usr/sbin/ser2net";

// True once something listens on 127.0.0.1:port, as /proc/net/tcp tells; a
// probing connection would make ser2net open the device.
bool Listening(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // State 0A is a listening socket; an open connection on the same local port has another state
    // and does not count.
    if (fields >> slot >> local >> remote >> state && local == wanted && state == "0A") return true;
  }
  return false;
}

}  // namespace

int FreeTcpPort() {
  int port = 0;
  // The listener exists only to have a port chosen, and closing it frees that port for the server.
  close(ListenOnLoopback(port, 1));
  return port;
}
bool NetworkLinesTestable(std::string& why_not) {
#ifndef KAVENDO_NETWORK_LINES
  why_not = "built without libgensio";
  return false;
#endif
  if (access(kSer2net, X_OK) == 0) return true;
  why_not = "ser2net is not installed (scripts/setup installs it)";
  return false;
}

Ser2netServer::Ser2netServer(const TempDir& dir, const std::string& device_path, Kind kind,
                             bool kick_old_user)
    : kind_(kind), port_(FreeTcpPort()) {
  const std::string port = std::to_string(port_);
  const std::string name = "ser2net-" + port;
  // Indexed by kind, so the order here must follow the values of Kind.
  const char* const layers[] = {"telnet(rfc2217),tcp", "tcp", "telnet,tcp"};
  const std::string accepter = std::string(layers[kind]) + ",127.0.0.1," + port;
  const std::string config = (dir.Path() / (name + ".yaml")).string();
  std::ofstream(config) << "connection: &con01\n"
                        << "  accepter: " << accepter << "\n"
                        << "  connector: serialdev(nouucplock=true)," << device_path
                        << ",19200n81,local\n"
                        << "  options:\n"
                        << "    kickolduser: " << (kick_old_user ? "true" : "false") << "\n"
                        << "    chardelay: false\n";
  log_path_ = (dir.Path() / (name + ".log")).string();

  // The -n flag keeps ser2net in the foreground, so pid_ is the server itself.
  const ExecImage image(kSer2net, {"-n", "-d", "-c", config}, {});
  const int log = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log < 0) ThrowErrno("open " + log_path_);
  pid_ = fork();
  if (pid_ < 0) ThrowErrno("fork");
  if (pid_ == 0) {
    setpgid(0, 0);
    dup2(log, STDOUT_FILENO);
    dup2(log, STDERR_FILENO);
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    execve(image.Argv()[0], image.Argv(), image.Envp());
    _exit(127);
  }
  close(log);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!Listening(port_)) {
    if (TryReap(pid_) || std::chrono::steady_clock::now() > deadline) {
      KillAndReap(pid_);
      pid_ = -1;
      throw std::runtime_error("ser2net did not start listening:\n" + Log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Ser2netServer::~Ser2netServer() {
  Kill(SIGTERM);
}

std::string Ser2netServer::Url() const {
  // Only kRawTcp gets a tcp address; every other kind is reached through rfc2217.
  return std::string(kind_ == kRawTcp ? "tcp" : "rfc2217") +
         "://127.0.0.1:" + std::to_string(port_);
}

void Ser2netServer::Signal(int sig) {
  if (pid_ >= 0) kill(pid_, sig);
}

void Ser2netServer::Kill(int sig) {
  if (pid_ < 0) return;
  kill(pid_, sig);
  kill(pid_, SIGCONT);  // a frozen server takes the signal too
  KillAndReap(pid_);
  // Makes a second call harmless: after a test's own Kill, the destructor's finds no pid and
  // signals nothing.
  pid_ = -1;
}

std::string Ser2netServer::Log() const {
  return ReadWholeFile(log_path_);
}

}  // namespace ktest
