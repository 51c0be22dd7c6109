// The telnet look at a raw tcp:// port's first bytes: a server that opens
// with telnet negotiation is an RFC 2217 (telnet) port, where the upload's
// bytes would be read as telnet. And the words in a server's first bytes.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "pc/network_line/network_line.h"

namespace pc {

// Whether the first arrivals are IAC and one of SB, WILL, WONT, DO, DONT.
bool LooksLikeTelnet(const std::deque<NetworkArrival>& arrivals);

// The data in what a telnet server sent: its commands and negotiation left
// out, a doubled IAC one 0xFF, the NUL behind a CR dropped.
std::string TelnetText(std::string_view raw);

// What a server that closes at once said, from its first bytes (telnet left
// out where the line speaks it): without the line end, cut to a message's size.
std::string ServerWords(std::string_view first_bytes, bool telnet);

}  // namespace pc
