// Trying each address: the name looked up (a wait the operator can break in
// on), then each address it has, in the order given, while one refuses.
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "pc/clock.h"
#include "pc/network_line/gensio_connection.h"
#include "pc/network_line/gensio_link.h"
#include "pc/network_line/name_lookup.h"

namespace pc {

namespace {

// The lookup wait: the lookup's pipe watched beside the keyboard and the signals.
WaitEnd WaitForLookup(Loop& loop, NameLookup& lookup, std::int64_t deadline) {
  SetWatch(loop, loop.lookup, lookup.Fd());
  const WaitEnd end = WaitWithOperator(loop, deadline, [&] { return lookup.Done(); });
  // The loop outlives the lookup, so the watch comes off however the wait ended.
  SetWatch(loop, loop.lookup, -1);
  return end;
}

}  // namespace

// Writes the address in numeric form, so neither this call nor the opening of the stack has to
// look up a name outside the wait the operator can break. An IPv4 address with rfc2217 set gives
// "telnet(rfc2217),tcp(nodelay),ipv4,HOST,PORT"; without it the text starts at "tcp". The result
// is empty when the address cannot be converted.
std::string GensioStack(bool rfc2217, const ResolvedAddress& resolved) {
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  const auto* address = reinterpret_cast<const sockaddr*>(&resolved.address);
  if (getnameinfo(address, resolved.length, host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return {};
  }
  const char* family = address->sa_family == AF_INET6 ? "ipv6" : "ipv4";
  return std::string(rfc2217 ? "telnet(rfc2217)," : "") + "tcp(nodelay)," + family + "," + host +
         "," + port;
}

std::unique_ptr<NetworkLink> ConnectGensio(const NetworkAddress& address, std::string& reason) {
  Loop* loop = TheLoop(reason);
  if (loop == nullptr) return nullptr;
  // One deadline covers the lookup and all the attempts: a lookup that takes 2 of the 5 seconds
  // leaves 3 for the addresses together, not 3 for each.
  std::int64_t deadline = NowMicros() + kConnectMicros;
  NameLookup lookup(address.host, address.port);
  const WaitEnd looked = WaitForLookup(*loop, lookup, deadline);
  if (looked == WaitEnd::kKey) {
    reason = "connecting given up at a key";
    return nullptr;
  }
  if (looked == WaitEnd::kDeadline) {
    reason = "the name server did not answer within " + std::to_string(kConnectMicros / 1000000) +
             " seconds";
    return nullptr;
  }
  if (lookup.addresses.empty()) {
    reason = lookup.reason;
    return nullptr;
  }
  for (const ResolvedAddress& resolved : lookup.addresses) {
    // Each attempt has a link of its own, and a failed one is destroyed before the next address is
    // tried.
    auto link = std::make_unique<GensioLink>(*loop, address);
    bool try_next = false;
    if (link->Open(GensioStack(address.rfc2217, resolved), deadline, reason, try_next)) return link;
    // Only a refused or unreachable address is worth passing over; another failure ends the
    // search, with the reason from that attempt.
    if (!try_next) break;
  }
  return nullptr;
}

// Opens a stack the caller has already written, without a lookup, so the whole connecting time
// belongs to this one attempt. There is no further address to turn to, and try_next is not looked
// at.
std::unique_ptr<NetworkLink> OpenGensioStack(const std::string& stack,
                                             const NetworkAddress& address, std::string& reason,
                                             void (*while_opening)(void*), void* data) {
  Loop* loop = TheLoop(reason);
  if (loop == nullptr) return nullptr;
  auto link = std::make_unique<GensioLink>(*loop, address);
  bool try_next = false;
  if (!link->Open(stack, NowMicros() + kConnectMicros, reason, try_next, while_opening, data))
    return nullptr;
  return link;
}

}  // namespace pc
