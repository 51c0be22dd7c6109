// ser2net on 127.0.0.1, started by a test in front of the simulated device's
// pseudo-terminal: a real network serial server for the program to reach.
//
//   Ser2netServer server(dir, device.LinePath(), Ser2netServer::kRfc2217);
//   options.env["KAVENDO_COM2"] = server.Url();   "rfc2217://127.0.0.1:PORT"
//   server.Kill(SIGKILL);                         the server gone mid-run
//   server.Signal(SIGSTOP);                       ... or frozen, its port still open
//
// Its configuration (written into `dir`) gives the port the defaults 19200n81,
// so that settings seen on the device's side can only have come from a client,
// and chardelay off, as a lock-step protocol wants it.
#pragma once

#include <sys/types.h>

#include <string>

#include "temp_files.h"

namespace ktest {

// A TCP port on 127.0.0.1 that nothing listens on just now.
int FreeTcpPort();

// Whether the program has network lines and ser2net is installed (setup
// installs it); if not, `why_not` says which is missing.
bool NetworkLinesTestable(std::string& why_not);

class Ser2netServer {
 public:
  // kTelnet: telnet without COM-PORT-OPTION, the wrong kind of server for both.
  enum Kind { kRfc2217, kRawTcp, kTelnet };

  // Starts it and waits until it listens; throws when it does not. With
  // `kick_old_user` off (ser2net's own default) a second client of a port in
  // use is told so and closed.
  Ser2netServer(const TempDir& dir, const std::string& device_path, Kind kind,
                bool kick_old_user = true);
  ~Ser2netServer();
  Ser2netServer(const Ser2netServer&) = delete;
  Ser2netServer& operator=(const Ser2netServer&) = delete;

  int Port() const { return port_; }
  // KAVENDO_COMn for this server.
  std::string Url() const;
  void Kill(int sig);
  // Sends `sig` and leaves it be: SIGSTOP freezes it, SIGCONT thaws it.
  void Signal(int sig);
  // What it logged (its standard error).
  std::string Log() const;

 private:
  Kind kind_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string log_path_;
};

}  // namespace ktest
