/*
 * Makes network faults on loopback with real sockets, background threads, namespaces and firewall
 * rules. TcpRelay and ScriptedServer share one pattern: the constructor listens and starts a
 * thread, the thread serves a single client, and atomic flags pass between it and the test. The
 * namespace helpers return false with a reason in why_not instead of throwing. UseSilentNameServer
 * enters the private network by itself; DropTcpPort does not, so EnterPrivateNetwork has to come
 * first if its rules are to stay off the machine.
 */
#include "network_faults.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_env.h"
#include "exit_status.h"

namespace ktest {
namespace {

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

int ConnectToLoopback(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = LoopbackAddress(port);
  if (s >= 0 && connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return s;
  if (s >= 0) close(s);
  return -1;
}
// The first connection to `listener`, or -1 once `stop` is set; the wait looks
// at the flag every 50 ms.
int AcceptUnlessStopped(int listener, const std::atomic<bool>& stop, int flags) {
  // A poll that times out or fails goes round again, so only `stop` or a connection ends the wait.
  // `flags` apply to the accepted socket, not to the listener.
  for (;;) {
    if (stop) return -1;
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | flags);
  }
}

bool Run(const std::string& command, std::string& why_not) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  if (status == 0) return true;
  // This is the raw status from std::system, so a command that exits with 1 is reported as 256.
  why_not = "'" + command + "' failed (status " + std::to_string(status) + ")";
  return false;
}

}  // namespace

int ListenOnLoopback(int& port, int backlog) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) ThrowErrno("socket");
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel pick a free port, and getsockname then writes the chosen one
  // back into `address`.
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      listen(s, backlog) != 0) {
    close(s);
    ThrowErrno("listen");
  }
  port = ntohs(address.sin_port);
  return s;
}

TcpRelay::TcpRelay(int target_port, int delay_ms) : target_port_(target_port), delay_ms_(delay_ms) {
  // Listening starts before the thread does, so Port() is valid and accepts connections as soon as
  // the constructor returns.
  listener_ = ListenOnLoopback(port_, 4);
  thread_ = std::thread([this] { Run(); });
}

TcpRelay::~TcpRelay() {
  // The thread uses the listener until it ends, so the flag comes first, then the join, and the
  // close last.
  stop_ = true;
  thread_.join();
  close(listener_);
}

void TcpRelay::Run() {
  using Clock = std::chrono::steady_clock;
  const int client = AcceptUnlessStopped(listener_, stop_, 0);
  const int server = client >= 0 ? ConnectToLoopback(target_port_) : -1;
  const int fds_of[2] = {client, server};
  // What each side sent, held until it is due at the other.
  struct Held {
    Clock::time_point due;
    std::string bytes;
  };
  // held[0] is what the client sent and goes to fds_of[1], the server; held[1] goes the other way.
  std::deque<Held> held[2];
  char buffer[4096];
  bool closed = false;
  while (!stop_ && !closed && client >= 0 && server >= 0) {
    const auto now = Clock::now();
    for (int i = 0; i < 2 && !stalled_; ++i) {
      // One delay applies to all entries, so each queue is in order of due time and looking at its
      // front is enough.
      while (!held[i].empty() && held[i].front().due <= now) {
        const std::string& bytes = held[i].front().bytes;
        if (write(fds_of[1 - i], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
          closed = true;
        held[i].pop_front();
      }
    }
    // With a delay the poll wakes every 5 ms, so that held bytes leave close to their due time.
    // Without one, bytes just read are already due on the next pass, and 50 ms only bounds how
    // late a stop or stall is noticed.
    pollfd fds[] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    // A stalled relay keeps both connections open and reads nothing more.
    if (stalled_ || poll(fds, 2, delay_ms_ > 0 ? 5 : 50) <= 0) {
      // The poll was skipped in this case, so without the sleep the loop would spin.
      if (stalled_) usleep(50'000);
      continue;
    }
    for (int i = 0; i < 2 && !closed; ++i) {
      // A hang-up or error also sets revents, and the read below then reports it as 0 or -1.
      if (fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        closed = true;
        break;
      }
      // The delay counts from the read: with 2500 ms, bytes read at 1000 ms are due at 3500 ms.
      held[i].push_back({Clock::now() + std::chrono::milliseconds(delay_ms_),
                         std::string(buffer, static_cast<std::size_t>(n))});
    }
  }
  if (client >= 0) close(client);
  if (server >= 0) close(server);
}

ScriptedServer::ScriptedServer(std::string opening, std::string chunk)
    : opening_(std::move(opening)), chunk_(std::move(chunk)) {
  listener_ = ListenOnLoopback(port_, 4);
  thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
  stop_ = true;
  thread_.join();
  close(listener_);
}

void ScriptedServer::Run() {
  // The client socket is non-blocking, so send takes what fits and returns. A blocking send to a
  // client that stopped reading would keep the thread from seeing `stop_`, and the destructor's
  // join would hang.
  const int client = AcceptUnlessStopped(listener_, stop_, SOCK_NONBLOCK);
  if (client < 0) return;
  std::string out = opening_;
  char ignored[4096];
  while (!stop_) {
    if (out.empty()) out = chunk_;
    pollfd p{client, POLLOUT | POLLIN, 0};
    const int ready = poll(&p, 1, 50);
    // No room for what there is to send: the connection is full.
    if (ready == 0 || (ready > 0 && !(p.revents & POLLOUT))) full_ = true;
    if (ready <= 0) continue;
    if (p.revents & POLLIN) {
      // What the client sends is thrown away; a read of 0 means it has closed its side.
      if (read(client, ignored, sizeof ignored) == 0) break;
    }
    if (p.revents & (POLLERR | POLLHUP)) break;
    if (!(p.revents & POLLOUT) || out.empty()) continue;
    // MSG_NOSIGNAL turns a write to a vanished client into an error here, where SIGPIPE would by
    // default kill the whole test process.
    const ssize_t n = send(client, out.data(), out.size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN) break;
    // If 4096 bytes are offered and 1000 taken, the connection counts as full, `sent_` grows by
    // 1000 and the other 3096 go first next time. On EAGAIN nothing was taken and `out` stays as
    // it is.
    if (n < 0 || static_cast<std::size_t>(n) < out.size()) full_ = true;
    if (n > 0) {
      sent_ += static_cast<std::uint64_t>(n);
      out.erase(0, static_cast<std::size_t>(n));
    }
  }
  close(client);
}

DeafPort::DeafPort() {
  listener_ = ListenOnLoopback(port_, 0);
  // A backlog of 0 still takes a connection or two; these fill it.
  const sockaddr_in address = LoopbackAddress(port_);
  // Non-blocking connects return at once even when the handshake cannot finish, so their results
  // are not looked at. The sockets stay open until the destructor to keep the queue occupied.
  for (int i = 0; i < 3; ++i) {
    fillers_.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    connect(fillers_.back(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
}

DeafPort::~DeafPort() {
  for (const int fd : fillers_) close(fd);
  close(listener_);
}

bool EnterPrivateNetwork(std::string& why_not) {
  if (geteuid() != 0) {
    why_not = "needs root for a network namespace of its own";
    return false;
  }
  // Sockets opened earlier stay in the old namespace, and only the calling thread moves, so
  // listeners and helper threads have to be created after this.
  if (unshare(CLONE_NEWNET) != 0) {
    why_not = std::string("this machine allows no network namespace: ") + std::strerror(errno);
    return false;
  }
  // Loopback starts down in a new namespace.
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first and IFF_UP is added to them, because SIOCSIFFLAGS replaces
  // the whole set.
  const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &request) == 0);
  if (s >= 0) close(s);
  if (!up) {
    why_not = std::string("cannot bring up loopback: ") + std::strerror(errno);
    return false;
  }
  // Lookups that ask for configured addresses (ser2net's) find none on a bare
  // loopback: give the namespace one address more.
  return Run("ip addr add 10.77.0.1/32 dev lo", why_not);
}

bool DropTcpPort(int port, std::string& why_not) {
  if (access("/usr/sbin/iptables", X_OK) != 0) {
    why_not = "iptables is not installed (scripts/setup installs it)";
    return false;
  }
  const std::string p = std::to_string(port);
  // On loopback both directions arrive through INPUT, so one rule matches packets to the port and
  // the other the replies from it.
  return Run("/usr/sbin/iptables -A INPUT -p tcp --dport " + p + " -j DROP", why_not) &&
         Run("/usr/sbin/iptables -A INPUT -p tcp --sport " + p + " -j DROP", why_not);
}

bool UseSilentNameServer(const TempDir& dir, std::string& why_not) {
  // In a namespace of its own port 53 is free, whatever resolver the machine runs.
  if (!EnterPrivateNetwork(why_not)) return false;
  // A server that takes the question and never answers: no port-unreachable
  // comes back to end the lookup early.
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(53);
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    why_not = std::string("cannot take port 53 in the namespace: ") + std::strerror(errno);
    return false;
  }
  // Left open for the process's life, as the server it stands for.
  const std::string conf = dir.Str() + "/resolv.conf";
  std::ofstream(conf) << "nameserver 127.0.0.1\n";
  // The order matters: the mounts are made private before the bind, or the replaced resolv.conf
  // could propagate to the rest of the machine where the root mount is shared.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    why_not = std::string("no private mount namespace for resolv.conf: ") + std::strerror(errno);
    return false;
  }
  return true;
}

std::int64_t CpuMicros(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis; utime and stime are
  // the 12th and 13th of them.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  std::int64_t utime = 0, stime = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12) utime = std::stoll(field);
    if (i == 13) stime = std::stoll(field);
  }
  // The times are in clock ticks: at 100 ticks a second, 150 user and 50 system ticks give 200 *
  // 1000000 / 100 = 2000000 microseconds. Multiplying first keeps fractions of a second.
  return (utime + stime) * 1'000'000 / sysconf(_SC_CLK_TCK);
}

}  // namespace ktest
