// Network faults a test makes on purpose, beside the real ser2net:
//
//   ListenOnLoopback(port, backlog)    a listening socket on a free loopback port
//   TcpRelay relay(server.Port());     forwards 127.0.0.1:relay.Port() to a port
//   TcpRelay slow(port, 2500);         ... each byte 2.5 s late, each way
//   relay.Stall();                     ... until it stops forwarding, still open
//   ScriptedServer flood(opening, chunk);  answers with `opening`, then sends
//                                      `chunk` again and again while it is taken;
//                                      Full() once the client took less than it
//                                      was offered
//   EnterPrivateNetwork(why_not)       this test process in a network namespace
//                                      of its own (root): its own loopback, and
//                                      iptables rules that vanish with it
//   DropTcpPort(port, why_not)         every packet to or from that port dropped
//   UseSilentNameServer(dir, why_not)  this process's resolv.conf (a private mount
//                                      namespace) names a server that never answers
//   DeafPort deaf;                     a port whose accept queue is full: the
//                                      connection's SYNs are dropped, as by a
//                                      host that drops packets
//   CpuMicros(pid)                     user + system time a process has used
//
// The namespaces are for this process and its children only: gtest runs each
// test in a process of its own under ctest.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "temp_files.h"

namespace ktest {

// A socket listening on 127.0.0.1 at a free port, which `port` gets.
int ListenOnLoopback(int& port, int backlog);

class TcpRelay {
 public:
  explicit TcpRelay(int target_port, int delay_ms = 0);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int Port() const { return port_; }
  void Stall() { stalled_ = true; }

 private:
  void Run();

  int target_port_;
  int delay_ms_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stalled_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ScriptedServer {
 public:
  ScriptedServer(std::string opening, std::string chunk);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int Port() const { return port_; }
  // Bytes sent so far.
  std::uint64_t Sent() const { return sent_; }
  // Whether the connection has been full: the server had more to send than the
  // client's buffers could take, however long it took to fill them.
  bool Full() const { return full_; }

 private:
  void Run();

  std::string opening_;
  std::string chunk_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<bool> full_{false};
  std::thread thread_;
};

class DeafPort {
 public:
  DeafPort();
  ~DeafPort();
  DeafPort(const DeafPort&) = delete;
  DeafPort& operator=(const DeafPort&) = delete;

  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

bool EnterPrivateNetwork(std::string& why_not);
bool DropTcpPort(int port, std::string& why_not);
bool UseSilentNameServer(const TempDir& dir, std::string& why_not);

std::int64_t CpuMicros(pid_t pid);

}  // namespace ktest
