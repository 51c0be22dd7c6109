// The connection to a network serial server through libgensio: the stack
// telnet(rfc2217),tcp(nodelay),HOST,PORT, or tcp(nodelay),HOST,PORT for a raw
// port; Nagle off, since the protocol waits for each byte's echo.
//
//   ConnectGensio(address, reason)  connected, or null with `reason` in words
//                                   (refused, no route, name not found, or no
//                                   answer within a few seconds)
//
// The waits: libgensio runs its events on a selector of our own, and the
// keyboard's descriptor sits on that same selector, so one blocking select wakes
// at once for a byte from the server, for a key, or for libgensio's own timers,
// and costs nothing while all three are quiet. Simpler than driving libgensio
// from our poll, which would mean writing it an OS handler of our own.
#pragma once

#include <memory>
#include <string>

#include "pc/uart/network_line.h"

namespace pc {

std::unique_ptr<NetworkLink> ConnectGensio(const NetworkAddress& address, std::string& reason);

}  // namespace pc
