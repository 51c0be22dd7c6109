// The stack string a network line hands to libgensio, read back through
// libgensio's own parser: for every host name, however much it looks like the
// stack's own words, the connection would go to the address the name was looked
// up to and to the port given.
#ifdef KAVENDO_NETWORK_LINES
#include <gensio/gensio.h>
#include <gensio/gensio_os_funcs_public.h>
#include <gensio/gensio_unix.h>
#include <gensio/selector.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>
#include <string>

#include "pc/network_line/gensio_link.h"
#include "pc/network_line/name_lookup.h"
#include "pc/network_line/network_line.h"

namespace pc {
namespace {

ResolvedAddress Numeric(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  EXPECT_EQ(getaddrinfo(host.c_str(), port.c_str(), &hints, &found), 0) << host;
  ResolvedAddress r;
  if (found == nullptr) return r;
  std::memcpy(&r.address, found->ai_addr, found->ai_addrlen);
  r.length = found->ai_addrlen;
  freeaddrinfo(found);
  return r;
}

// The address libgensio's parser makes of `stack`, as its tcp layer would
// connect to it.
std::optional<ResolvedAddress> ParsedBack(gensio_os_funcs* os, const std::string& stack) {
  gensio* io = nullptr;
  if (str_to_gensio(stack.c_str(), os, nullptr, nullptr, &io) != 0) return std::nullopt;
  ResolvedAddress r;
  gensiods length = sizeof r.address;
  const int err =
      gensio_control(io, GENSIO_CONTROL_DEPTH_FIRST, GENSIO_CONTROL_GET, GENSIO_CONTROL_RADDR_BIN,
                     reinterpret_cast<char*>(&r.address), &length);
  gensio_free(io);
  if (err != 0) return std::nullopt;
  r.length = static_cast<socklen_t>(length);
  return r;
}

bool SameAddress(const ResolvedAddress& a, const ResolvedAddress& b) {
  const auto& x = reinterpret_cast<const sockaddr&>(a.address);
  const auto& y = reinterpret_cast<const sockaddr&>(b.address);
  if (x.sa_family != y.sa_family) return false;
  if (x.sa_family == AF_INET) {
    const auto& p = reinterpret_cast<const sockaddr_in&>(a.address);
    const auto& q = reinterpret_cast<const sockaddr_in&>(b.address);
    return p.sin_port == q.sin_port && p.sin_addr.s_addr == q.sin_addr.s_addr;
  }
  const auto& p = reinterpret_cast<const sockaddr_in6&>(a.address);
  const auto& q = reinterpret_cast<const sockaddr_in6&>(b.address);
  return p.sin6_port == q.sin6_port && p.sin6_scope_id == q.sin6_scope_id &&
         std::memcmp(&p.sin6_addr, &q.sin6_addr, sizeof p.sin6_addr) == 0;
}

TEST(GensioStackTest, EveryNameReadsBackAsTheAddressItWasLookedUpTo) {
  selector_s* sel = nullptr;
  gensio_os_funcs* os = nullptr;
  ASSERT_EQ(sel_alloc_selector_nothread(&sel), 0);
  ASSERT_EQ(gensio_unix_funcs_alloc(sel, 0, &os), 0);

  // Names that are the stack's own words (families, layers, a port), names that
  // look like numbers, and ordinary ones; the addresses a lookup could give.
  const char* const names[] = {"ipv4",       "ipv6",    "ipv6n4", "tcp",
                               "telnet",     "rfc2217", "4001",   "127.0.0.1",
                               "0x7f000001", "1e3",     "box",    "mill-3.shop_floor",
                               "localhost"};
  const char* const addresses[] = {"127.0.0.1",   "10.200.3.4", "::1",
                                   "2001:db8::7", "fe80::1%1",  "::ffff:192.0.2.1"};
  const char* const ports[] = {"1", "23", "4001", "65535"};
  for (const char* name : names) {
    for (const char* scheme : {"tcp://", "rfc2217://"}) {
      for (const char* port : ports) {
        const std::string setting = std::string(scheme) + name + ":" + port;
        const std::optional<NetworkAddress> address = ParseNetworkAddress(setting);
        ASSERT_TRUE(address.has_value()) << setting;
        ASSERT_EQ(address->invalid, "") << setting;
        for (const char* looked_up : addresses) {
          SCOPED_TRACE(setting + " -> " + looked_up);
          const ResolvedAddress resolved = Numeric(looked_up, address->port);
          const std::string stack = GensioStack(address->rfc2217, resolved);
          const std::optional<ResolvedAddress> back = ParsedBack(os, stack);
          ASSERT_TRUE(back.has_value()) << stack;
          EXPECT_TRUE(SameAddress(*back, resolved)) << stack;
          EXPECT_EQ(
              stack.rfind(address->rfc2217 ? "telnet(rfc2217),tcp(nodelay)," : "tcp(nodelay),", 0),
              0u)
              << stack;
        }
      }
    }
  }
  gensio_os_funcs_free(os);
  sel_free_selector(sel);
}

}  // namespace
}  // namespace pc
#endif
