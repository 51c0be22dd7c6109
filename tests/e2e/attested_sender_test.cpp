// Who sent each line: real rsyslogd processes run with the shipped station and
// centre files (docs/rsyslog/, their paths and ports pointed into the test's
// folder), kavendo and other senders on the station's socket, stations over
// TLS with certificates made here, and the fleet's summary of what was kept.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exit_status.h"
#include "harness.h"
#include "rsyslog_server.h"
#include "ser2net_server.h"

namespace ktest {
namespace {

constexpr const char* kGtlsModule = "/usr/lib/x86_64-linux-gnu/rsyslog/lmnsd_gtls.so";

std::string Replaced(std::string text,
                     const std::vector<std::pair<std::string, std::string>>& all) {
  for (const auto& [from, to] : all) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
  }
  return text;
}

std::string Shipped(const std::string& name) {
  return ReadWholeFile(std::string(KAVENDO_SOURCE_DIR) + "/docs/rsyslog/" + name);
}

// rsyslogd on `conf`, until the test ends; started once `ready` holds.
class Rsyslogd {
 public:
  Rsyslogd(TempDir& dir, const std::string& name, const std::string& conf,
           const std::function<bool()>& ready) {
    dir.WriteFile(name + ".conf", conf);
    pid_ = StartRsyslogd(dir.Str() + "/" + name + ".conf", dir.Str() + "/" + name, ready);
  }
  ~Rsyslogd() { StopRsyslogd(pid_); }
  Rsyslogd(const Rsyslogd&) = delete;
  Rsyslogd& operator=(const Rsyslogd&) = delete;

 private:
  pid_t pid_ = -1;
};

// A station on the shipped file: its socket, its file, forwarding to
// 127.0.0.1:`centre_port` with the certificates in `tls` (ca.pem, station.pem,
// station-key.pem).
std::string StationConf(const TempDir& dir, const std::string& name, int centre_port,
                        const std::string& tls) {
  const std::string stem = dir.Str() + "/" + name;
  mkdir((stem + ".work").c_str(), 0700);
  return "global(workDirectory=\"" + stem + ".work\" localHostname=\"" + name + "\")\n" +
         "module(load=\"imuxsock\" SysSock.Use=\"off\")\n" +
         Replaced(Shipped("kavendo-station.conf"),
                  {{"/run/kavendo/log", stem + ".sock"},
                   {"/var/log/kavendo/runs.log", stem + ".log"},
                   {"target=\"logs.shop.example\"", "target=\"127.0.0.1\""},
                   {"port=\"6514\"", "port=\"" + std::to_string(centre_port) + "\""},
                   {"/etc/kavendo/tls/", tls + "/"}});
}

// The summary of `file` and its status.
std::pair<std::string, std::optional<ExitStatus>> Summary(const TempDir& dir,
                                                          std::vector<std::string> args) {
  PtyOptions options;
  options.program = KAVENDO_FLEET_BINARY;
  options.args = std::move(args);
  options.args.insert(options.args.begin(), "--summary");
  options.cwd = dir.Str();
  options.stdout_file = dir.Str() + "/summary";
  PtyProcess summary(options);
  const std::optional<ExitStatus> status = summary.WaitExit();
  return {ReadWholeFile(dir.Str() + "/summary"), status};
}

// One datagram to `socket` from this process, which stays while rsyslogd
// reads its program: a sender whose exe is surely read.
void SendFromThisProcess(const std::string& socket, const std::string& datagram) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                   sizeof address),
            static_cast<ssize_t>(datagram.size()));
  close(fd);
}

constexpr const char* kForgedRun =
    "2026-12-22T10:04:05+01:00 archive=\"forged.640\" port=COM2: device=\"/dev/ttyS1\" sent=9/9 "
    "duration=0.10s end=\"completed\" transfer=completed status=0";

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size())
    ++n;
  return n;
}

class AttestedSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    if (!RsyslogTestable(why_not)) GTEST_SKIP() << why_not;
  }

  // A completed upload with the system log at `socket`; kavendo runs from
  // `program`.
  void Upload(const std::string& socket, const std::string& program = KAVENDO_BINARY) {
    dir_.WriteFile("a.640", "ab\x04");
    dir_.WriteFile("pelm/info/a.inf", kThreeLineInfoFile);
    DeviceProcess device(KAVENDO_DEVICE_BINARY);
    PtyOptions options = UploadRun(dir_, "a.640", device.LinePath());
    options.program = program;
    options.env["KAVENDO_SYSLOG"] = socket;
    PtyProcess run(options);
    EXPECT_TRUE(EndsNormally(run)) << run.Screen().Dump();
    EXPECT_EQ(run.WaitExit(), ExitStatus::Code(0));
  }

  TempDir dir_;
};

TEST_F(AttestedSenderTest, AStationsFileTellsKavendosRunsFromOtherSenders) {
  const std::string socket = dir_.Str() + "/station.sock";
  Rsyslogd station(dir_, "station", StationConf(dir_, "station", FreeTcpPort(), dir_.Str()),
                   [&] { return access(socket.c_str(), F_OK) == 0; });
  Upload(socket);
  // A copy of kavendo elsewhere is another program, unless trusted.
  const std::string copy = dir_.Str() + "/copy-of-kavendo";
  ASSERT_EQ(std::system(("cp " + std::string(KAVENDO_BINARY) + " " + copy).c_str()), 0);
  Upload(socket, copy);
  ASSERT_EQ(std::system(("logger -u " + socket + " -t kavendo '" + kForgedRun + "'").c_str()), 0);
  SendFromThisProcess(socket, std::string("<14>Dec 22 10:04:05 kavendo[1]: ") + kForgedRun);
  const std::string file = dir_.Str() + "/station.log";
  const std::vector<std::string> lines = WaitForLines(file, 4, "kavendo");
  ASSERT_EQ(lines.size(), 4u) << ReadWholeFile(file);
  // Every line names its user, from the kernel.
  for (const std::string& line : lines)
    EXPECT_NE(line.find(": [uid=0 gid=0 pid="), std::string::npos) << line;

  const auto [table, status] = Summary(dir_, {file});
  // The build's kavendo is the one beside this kavendo-fleet: attested.
  EXPECT_EQ(Count(table, "\n1  uid 0  "), 1) << table;
  // This test's own line named its program, which is not kavendo's; so did
  // the copy's; logger's is either apart or its program not attested.
  const bool logger_read = table.find("exe=\"/usr/bin/logger\"") != std::string::npos;
  EXPECT_NE(table.find("exe=\"" + copy + "\""), std::string::npos) << table;
  EXPECT_NE(table.find(logger_read ? "3 lines sent by another program, not counted as runs:"
                                   : "2 lines sent by another program, not counted as runs:"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find(logger_read ? "1 run: 1 completed" : "2 runs: 2 completed"),
            std::string::npos)
      << table;
  if (!logger_read) {
    EXPECT_NE(table.find("uid 0, program not attested"), std::string::npos) << table;
  }

  const auto [trusted, trusted_status] = Summary(dir_, {file, "--trust", copy});
  EXPECT_NE(trusted.find(logger_read ? "2 runs: 2 completed" : "3 runs: 3 completed"),
            std::string::npos)
      << trusted;
  (void)status;
  (void)trusted_status;
}

// Certificates of a CA made here: the centre's (logs.shop.example) and each
// station's (NAME.shop.example), in folder NAME/ as the shipped file names them.
class TlsCentreTest : public AttestedSenderTest {
 protected:
  void SetUp() override {
    AttestedSenderTest::SetUp();
    if (IsSkipped()) return;
    if (access(kGtlsModule, F_OK) != 0)
      GTEST_SKIP() << "rsyslog-gnutls is not installed (KAVENDO_SETUP_RSYSLOG=1 scripts/setup "
                      "installs it)";
    if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
    Shell(
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca-key.pem -out ca.pem -days 2 "
        "-subj '/CN=shop CA'");
    Certificate("centre", "logs.shop.example", "ca");
    Certificate("mill-3", "mill-3.shop.example", "ca");
    // A certificate of the right name from a CA the centre does not know.
    Shell(
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca-key.pem -out "
        "other-ca.pem -days 2 -subj '/CN=other CA'");
    Certificate("stranger", "lathe-1.shop.example", "other-ca");
  }

  void Shell(const std::string& command) {
    ASSERT_EQ(std::system(("cd " + dir_.Str() + " && " + command + " >/dev/null 2>&1").c_str()), 0)
        << command;
  }

  void Certificate(const std::string& folder, const std::string& name, const std::string& ca) {
    Shell("mkdir -p " + folder + " && cp ca.pem " + folder + "/ca.pem");
    const std::string stem = folder + "/" + (folder == "centre" ? "centre" : "station");
    Shell("openssl req -newkey rsa:2048 -nodes -keyout " + stem + "-key.pem -out " + stem +
          ".csr -subj '/CN=" + name + "' && printf 'subjectAltName=DNS:" + name + "\\n' > " + stem +
          ".ext && openssl x509 -req -in " + stem + ".csr -CA " + ca + ".pem -CAkey " + ca +
          "-key.pem -CAcreateserial -out " + stem + ".pem -days 2 -extfile " + stem + ".ext");
  }
};

TEST_F(TlsCentreTest, ALineIsFiledUnderTheCertificateItCameWith) {
  const int mill_port = FreeTcpPort();
  int lathe_port = FreeTcpPort();
  while (lathe_port == mill_port) lathe_port = FreeTcpPort();
  mkdir((dir_.Str() + "/centre.work").c_str(), 0700);
  const std::string centre_conf =
      "global(workDirectory=\"" + dir_.Str() + "/centre.work\" localHostname=\"centre\")\n" +
      Replaced(Shipped("kavendo-centre.conf"),
               {{"/etc/kavendo/tls/", dir_.Str() + "/centre/"},
                {"/var/log/kavendo/shop.log", dir_.Str() + "/shop.log"},
                {"port=\"6514\"", "port=\"" + std::to_string(mill_port) + "\""},
                {"port=\"6515\"", "port=\"" + std::to_string(lathe_port) + "\""}});
  Rsyslogd centre(dir_, "centre", centre_conf,
                  [&] { return AcceptsOnLoopback(mill_port) && AcceptsOnLoopback(lathe_port); });

  // mill-3's station claims to be mill-pc; the stranger's, with a certificate
  // of lathe-1's name from another CA, claims lathe-1.
  const std::string mill_socket = dir_.Str() + "/mill-pc.sock";
  Rsyslogd mill(dir_, "mill-pc", StationConf(dir_, "mill-pc", mill_port, dir_.Str() + "/mill-3"),
                [&] { return access(mill_socket.c_str(), F_OK) == 0; });
  const std::string stranger_socket = dir_.Str() + "/lathe-1.sock";
  Rsyslogd stranger(dir_, "lathe-1",
                    StationConf(dir_, "lathe-1", lathe_port, dir_.Str() + "/stranger"),
                    [&] { return access(stranger_socket.c_str(), F_OK) == 0; });
  Upload(mill_socket);
  Upload(stranger_socket);
  Upload(mill_socket);
  // Plain TCP to a station's port, naming a host: no certificate at all.
  const std::string raw = std::string("<14>Dec 22 10:04:05 mill-3 kavendo[1]: ") + kForgedRun;
  ASSERT_EQ(std::system(("bash -c \"printf '%s\\n' '" + raw + "' >/dev/tcp/127.0.0.1/" +
                         std::to_string(mill_port) + "\"")
                            .c_str()),
            0);

  const std::string shop = dir_.Str() + "/shop.log";
  WaitForLines(shop, 2, "kavendo");
  // Whatever else was going to arrive has had its time.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string kept = ReadWholeFile(shop);
  EXPECT_EQ(Count(kept, "\n"), 2) << kept;
  EXPECT_EQ(Count(kept, " mill-3 kavendo["), 2) << kept;
  EXPECT_EQ(Count(kept, "[from=127.0.0.1 claimed=\"mill-pc\"] [uid=0 gid=0 pid="), 2) << kept;
  EXPECT_EQ(kept.find("lathe-1"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("forged.640"), std::string::npos) << kept;

  const auto [table, status] = Summary(dir_, {shop});
  EXPECT_NE(table.find("2 runs: 2 completed"), std::string::npos) << table;
  EXPECT_EQ(status, ExitStatus::Code(0)) << table;
}

}  // namespace
}  // namespace ktest
