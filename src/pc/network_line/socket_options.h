// The socket options that let a network line notice a dead network: TCP
// keepalive probes an idle connection, and a user timeout gives up data the
// other end never acknowledges, so a pulled cable is a lost line in seconds.
#pragma once

namespace pc {

// Keepalive after 3 s idle, every 2 s, 3 probes; unacknowledged data given up
// after 9 s. Failures are left alone: a local socket (the fuzzer's) has no TCP
// options.
void SetSocketOptions(int fd);

// Whether the TCP connection on `fd` is established (true for a socket that is
// not TCP).
bool SocketEstablished(int fd);

}  // namespace pc
