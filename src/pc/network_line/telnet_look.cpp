#include "pc/network_line/telnet_look.h"

namespace pc {

bool LooksLikeTelnet(const std::deque<NetworkArrival>& arrivals) {
  return arrivals.size() >= 2 && arrivals[0].has_byte && arrivals[0].byte == 0xFF &&
         arrivals[1].has_byte && arrivals[1].byte >= 0xFA && arrivals[1].byte <= 0xFE;
}

}  // namespace pc
