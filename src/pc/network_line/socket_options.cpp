/*
 * Sets the kernel's TCP timers on a connected socket, for the idle and for the sending case, and
 * asks the kernel what state the connection is in.
 */
#include "pc/network_line/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace pc {

namespace {

// Either way a dead network is noticed well within 15 s.
constexpr int kKeepIdleSeconds = 3;
constexpr int kKeepIntervalSeconds = 2;
constexpr int kKeepCount = 3;
// The same 9 s that an idle connection gets from its probes: 3 s of quiet, then 3 probes 2 s
// apart, 3 + 3 * 2.
constexpr unsigned kUserTimeoutMillis = 9000;

}  // namespace

void SetSocketOptions(int fd) {
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUserTimeoutMillis, sizeof kUserTimeoutMillis);
}

bool SocketEstablished(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;  // not TCP
  return info.tcpi_state == TCP_ESTABLISHED;
}

}  // namespace pc
