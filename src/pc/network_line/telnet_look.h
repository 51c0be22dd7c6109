// The telnet look at a raw tcp:// port's first bytes: a server that opens
// with telnet negotiation is an RFC 2217 (telnet) port, where the upload's
// bytes would be read as telnet.
#pragma once

#include <deque>

#include "pc/network_line/network_line.h"

namespace pc {

// Whether the first arrivals are IAC and one of SB, WILL, WONT, DO, DONT.
bool LooksLikeTelnet(const std::deque<NetworkArrival>& arrivals);

}  // namespace pc
