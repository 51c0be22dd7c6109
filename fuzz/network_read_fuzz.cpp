// The network line's read path, telnet and RFC 2217 or raw, through the same
// link a connection uses, over a local socket this target serves: the first
// byte picks the kind, the rest is what the server sends (after, over RFC 2217,
// its acceptance of COM-PORT-OPTION), then it closes.
//
// Properties: the data that comes out is the data sent, in order and whole,
// when nothing in it is telnet's (no IAC, no CR); a raw line refused as telnet
// was sent telnet negotiation; errors carry only line status bits 1 to 4.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "pc/clock.h"
#include "pc/network_line/gensio_link.h"
#include "pc/network_line/network_line.h"
#include "pc/uart/uart.h"

namespace {

struct Server {
  std::string path;
  int listener = -1;
};

Server& TheServer() {
  static Server server = [] {
    Server s;
    char dir[] = "/tmp/kavendo-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir) != nullptr);
    s.path = std::string(dir) + "/server";
    s.listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, s.path.c_str(), sizeof address.sun_path - 1);
    FUZZ_CHECK(bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    FUZZ_CHECK(listen(s.listener, 4) == 0);
    return s;
  }();
  return server;
}

struct Session {
  std::string sends;
  int peer = -1;
};

// The server's side, once the link is connecting: all of it at once, then the
// end of the stream.
void Serve(void* data) {
  auto& session = *static_cast<Session*>(data);
  session.peer = accept4(TheServer().listener, nullptr, nullptr, SOCK_CLOEXEC);
  FUZZ_CHECK(session.peer >= 0);
  std::size_t done = 0;
  while (done < session.sends.size()) {
    const ssize_t n = write(session.peer, session.sends.data() + done, session.sends.size() - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  shutdown(session.peer, SHUT_WR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool rfc2217 = (data[0] & 1) != 0;
  const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
  pc::NetworkAddress address;
  address.rfc2217 = rfc2217;
  address.host = "fuzz";
  address.port = "1";
  Session session;
  // IAC DO COM-PORT-OPTION: the server takes RFC 2217.
  session.sends = (rfc2217 ? std::string("\xFF\xFD\x2C") : std::string()) + payload;
  const std::string stack =
      std::string(rfc2217 ? "telnet(rfc2217)," : "") + "unix," + TheServer().path;
  std::string reason;
  std::unique_ptr<pc::NetworkLink> link =
      pc::OpenGensioStack(stack, address, reason, Serve, &session);

  const bool plain = payload.find_first_of("\xFF\r") == std::string::npos;
  if (!link) {
    // Taken for telnet only when it spoke telnet first (a server's own words,
    // quoted in the reason, may say anything).
    if (!rfc2217 && reason.ends_with(" speaks telnet; use rfc2217://"))
      FUZZ_CHECK(payload.size() >= 2 && payload[0] == '\xFF');
  } else {
    std::string received;
    const std::int64_t give_up = pc::NowMicros() + 2'000'000;
    while (pc::NowMicros() < give_up) {
      bool key = false;
      link->Wait(pc::NowMicros() + 20'000, -1, key);
      // The UART takes what came, a byte at a time.
      while (!link->arrivals.empty()) {
        const pc::NetworkArrival a = link->arrivals.front();
        link->arrivals.pop_front();
        FUZZ_CHECK((a.errors & ~pc::kLsrErrorBits) == 0);
        if (a.has_byte) received += static_cast<char>(a.byte);
      }
      if (link->lost && link->arrivals.empty()) break;
    }
    FUZZ_CHECK(received.size() <= payload.size());
    if (plain) FUZZ_CHECK(received == payload);
    link->Close();
  }
  if (session.peer >= 0) close(session.peer);
  return 0;
}
