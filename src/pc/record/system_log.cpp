/*
 * Formats a run's log line as a syslog message and hands it to a local Unix datagram socket in a
 * single, non-blocking send. The head is built separately so that a caller can subtract its length
 * before fitting the line. A failed send comes back as an errno value, which SyslogSendReason
 * turns into words.
 */
#include "pc/record/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace pc {

std::string SyslogHead(int facility, int severity, std::int64_t wall, long pid) {
  // The month's name in English whatever the locale, as syslog(3) writes it.
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t when = static_cast<std::time_t>(wall);
  std::tm local{};
  localtime_r(&when, &local);
  char head[64];
  // Facility and severity share one number: 1 and 6 give 1 * 8 + 6, "<14>".
  std::snprintf(head, sizeof head,
                "<%d>%s %2d %02d:%02d:%02d kavendo[%ld]: ", facility * 8 + severity,
                kMonths[static_cast<std::size_t>(local.tm_mon) % 12], local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, pid);
  return head;
}

std::string SyslogDatagram(int facility, int severity, std::int64_t wall, long pid,
                           std::string_view line) {
  return SyslogHead(facility, severity, wall, pid) + std::string(line);
}

int SendSyslogDatagram(const std::string& path, std::string_view datagram) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The strict bound keeps a zero byte after the path in the zeroed address; an empty path gets
  // the same error.
  if (path.empty() || path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  ssize_t sent = -1;
  do {
    sent = sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (sent < 0 && errno == EINTR);
  // Read errno before close, which may overwrite it.
  const int error = sent < 0 ? errno : 0;
  close(fd);
  return error;
}

std::string SyslogSendReason(int error) {
  switch (error) {
    case EAGAIN:
      return "it takes no more without making the run wait (its reader has stopped reading)";
    case ENOENT:
    // The socket's file can outlive its listener, hence the refusal.
    case ECONNREFUSED:
      return "no system log listens there";
    default:
      return std::strerror(error);
  }
}

}  // namespace pc
