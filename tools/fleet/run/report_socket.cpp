/*
 * Names, opens and reaches the Unix stream socket that a fleet's owner listens on, and sends text
 * over it. Listening and connecting build their address in the same helper, which opens the
 * socket's folder and names the socket through that descriptor. A connection is handed out only
 * once the far end is known to run under this user.
 */
#include "run/report_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fleet {

namespace {

// sun_path holds 108 bytes; a state folder may be longer. Its descriptor's
// name under /proc/self/fd is short, and the kernel follows it to the folder.
bool Address(const std::string& path, pc::UniqueFd& folder, sockaddr_un& address) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  folder.Reset(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return false;
  const std::string reached = "/proc/self/fd/" + std::to_string(folder.Get()) + "/" + name;
  // An equal length is refused too, since the closing null needs a byte: at most 107 characters
  // fit in the 108.
  if (reached.size() >= sizeof address.sun_path) return false;
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, reached.c_str(), reached.size() + 1);
  return true;
}

}  // namespace

std::string SocketPath(const std::string& state_path) {
  // The 6 is the length of ".state": a/b.state becomes a/b.sock, and a path without that ending
  // just gets .sock added.
  const std::string stem =
      state_path.ends_with(".state") ? state_path.substr(0, state_path.size() - 6) : state_path;
  return stem + ".sock";
}

pc::UniqueFd ListenAt(const std::string& path, std::string& error) {
  // Stays open until bind has run: the address holds this descriptor's number, and once it is
  // closed the name leads nowhere.
  pc::UniqueFd folder;
  sockaddr_un address;
  if (!Address(path, folder, address)) {
    error = std::strerror(errno != 0 ? errno : ENAMETOOLONG);
    return {};
  }
  pc::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // bind makes the name new: an existing one, whoever made it, is refused.
  if (!fd || bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd.Get(), 128) != 0) {
    error = std::strerror(errno);
    return {};
  }
  return fd;
}

pc::UniqueFd ConnectTo(const std::string& path) {
  pc::UniqueFd folder;
  sockaddr_un address;
  if (!Address(path, folder, address)) return {};
  pc::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return {};
  if (!PeerIsThisUser(fd.Get())) return {};
  return fd;
}

bool PeerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

// A send may take only part of the text, so done marks where the next one begins. MSG_NOSIGNAL
// turns a closed far end into an error here instead of a SIGPIPE that could end the process. After
// false, part of the text may already be out.
bool SendText(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace fleet
