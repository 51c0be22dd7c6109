// What --ports says of a line where the run would find no serial line, and
// what --ports --probe makes of a server's first moments.
#include <gtest/gtest.h>

#include <string>

#include "pc/commands/port_listing.h"

namespace pc {
namespace {

using namespace std::string_literals;

// /dev/null opens, but the run then says it is not a serial line.
TEST(PortListingProbeTest, DevNullIsNotASerialLine) {
  Settings settings;
  // Only the lines are set, not where they came from, so the listing calls them "(default)".
  settings.com_lines = {"/dev/null", "/dev/null", "/dev/null", "/dev/null"};
  const std::string listing = PortListing(settings, false);
  // The match runs on into "COM2:", so it also proves that nothing follows the present line in the
  // block of COM1.
  EXPECT_NE(listing.find("COM1:\n  line:     /dev/null (default)\n  device:   /dev/null\n"
                         "  present:  yes, but not a serial line (a character device of class "
                         "mem, not a tty)\nCOM2:"),
            std::string::npos)
      << listing;
}

TEST(PortListingProbeTest, SaysBusyTelnetOrRawWhereTheFirstBytesTell) {
  struct Row {
    const char* name;
    // The bytes the server sent, then whether it closed the connection.
    ProbeHeard heard;
    bool rfc2217;
    std::string says;
  };
  // The last three bytes are telnet's DO for option 2Ch, the com port option of RFC 2217. The
  // plain telnet row lacks them and so is reported as not offering it.
  const std::string ser2net_rfc2217 = "\xFF\xFB\x03\xFF\xFD\x03\xFF\xFD\x2C"s;
  // A closed connection is judged busy whatever the line's kind. The quoted words leave out the
  // telnet negotiation and the closing CR LF, and an escape byte is spelled out as \x1B so that it
  // does not reach the terminal raw.
  const Row rows[] = {
      {"busy over telnet",
       {ser2net_rfc2217 + "Port already in use\r\n", true},
       true,
       "busy - it said \"Port already in use\" and closed the connection"},
      {"busy, escaped",
       {"in use by \x1B[2J\r\n", true},
       false,
       "busy - it said \"in use by \\x1B[2J\" and closed the connection"},
      {"closed silently", {"", true}, false, "closes a connection at once, saying nothing (busy?)"},
      {"RFC 2217", {ser2net_rfc2217, false}, true, "accepts a connection now; speaks RFC 2217"},
      {"RFC 2217 on a tcp:// line",
       {ser2net_rfc2217, false},
       false,
       "accepts a connection now; speaks RFC 2217: use rfc2217://"},
      {"plain telnet",
       {"\xFF\xFB\x01\xFF\xFB\x03"s, false},
       true,
       "accepts a connection now; speaks telnet, not offering RFC 2217"},
      {"raw bytes on an rfc2217:// line",
       {"ok\r\n", false},
       true,
       "accepts a connection now; raw (its first bytes are not telnet): use tcp://"},
      {"silence",
       {"", false},
       false,
       "accepts a connection now; said nothing in 200 ms (a raw port, or a server that waits to "
       "be asked)"},
  };
  for (const Row& row : rows) EXPECT_EQ(HeardText(row.heard, row.rfc2217), row.says) << row.name;
}

}  // namespace
}  // namespace pc
