/*
 * Checks the text of a system log datagram and its delivery over a local datagram socket. The
 * format test compares whole strings under a fixed time zone. The delivery tests bind a socket in
 * a temporary directory, send to its path, and look at the returned errno value and at what
 * arrived.
 */
#include "pc/record/system_log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "scoped_env.h"
#include "temp_files.h"

namespace pc {
namespace {

TEST(SyslogDatagramTest, IsTheLocalFormWithPriorityTimeAndTag) {
  struct Case {
    int facility;
    int severity;
    std::int64_t wall;
    // The number in angle brackets is facility * 8 + severity: 16 * 8 + 6 gives 134, and 23 * 8 +
    // 4 gives 188.
    const char* datagram;
  };
  // 2026-12-31 09:04:05 UTC and 2026-03-05 23:00:00 UTC: the day is padded
  // with a blank, as syslog(3) writes it.
  const Case cases[] = {
      {kFacilityUser, kSeverityInfo, 1798707845, "<14>Dec 31 09:04:05 kavendo[42]: L"},
      {kFacilityUser, kSeverityWarning, 1798707845, "<12>Dec 31 09:04:05 kavendo[42]: L"},
      {16, kSeverityInfo, 1772751600, "<134>Mar  5 23:00:00 kavendo[42]: L"},
      {23, kSeverityWarning, 1772751600, "<188>Mar  5 23:00:00 kavendo[42]: L"},
  };
  {
    ktest::ScopedEnv env;
    env.Set("TZ", "UTC");
    tzset();
    for (const Case& c : cases)
      EXPECT_EQ(SyslogDatagram(c.facility, c.severity, c.wall, 42, "L"), c.datagram);
  }
  // env's scope has ended, so the C library has to read TZ again; without this it would go on
  // using UTC.
  tzset();
}

class Receiver {
 public:
  explicit Receiver(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is left alone, so the path stays terminated; a
    // longer path would be cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~Receiver() { close(fd_); }
  std::string Take() {
    char buffer[4096];
    // Does not block: with nothing queued the result is an empty string, so a lost datagram fails
    // the comparison instead of hanging the test.
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(SyslogSendTest, ADatagramArrivesWhole) {
  ktest::TempDir dir;
  const std::string path = dir.Str() + "/log";
  Receiver receiver(path);
  const std::string line = "<14>Dec 31 09:04:05 kavendo[42]: " + std::string(3000, 'x');
  ASSERT_EQ(SendSyslogDatagram(path, line), 0);
  EXPECT_EQ(receiver.Take(), line);
}

TEST(SyslogSendTest, NoReceiverOrAFullOneIsSaidAtOnce) {
  ktest::TempDir dir;
  EXPECT_EQ(SendSyslogDatagram(dir.Str() + "/missing", "x"), ENOENT);
  const std::string path = dir.Str() + "/full";
  Receiver receiver(path);
  // A receiver that never reads: its queue fills, and a send then says so
  // instead of waiting.
  const std::string datagram(2000, 'y');
  int error = 0;
  // The bound ends the loop even if the queue never reports that it is full.
  for (int i = 0; i < 100000 && error == 0; ++i) error = SendSyslogDatagram(path, datagram);
  EXPECT_EQ(error, EAGAIN);
  EXPECT_NE(SyslogSendReason(EAGAIN).find("stopped reading"), std::string::npos);
}

}  // namespace
}  // namespace pc
