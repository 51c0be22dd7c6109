// The words of a server that closes at once, from its first bytes: over a
// telnet line its negotiation is left out, over a raw port nothing is.
#include <gtest/gtest.h>

#include <string>

#include "pc/network_line/telnet_look.h"

namespace pc {
namespace {

using namespace std::string_literals;

TEST(ServerWordsTest, KeepOnlyWhatTheServerSaid) {
  struct Row {
    const char* name;
    std::string raw;
    bool telnet;
    std::string words;
  };
  const Row rows[] = {
      {"ser2net's busy port",
       "\xFF\xFB\x03\xFF\xFD\x2C"
       "Port already in use\r\n",
       true, "Port already in use"},
      {"a subnegotiation",
       "\xFF\xFA\x2C\x65\x01\x02\xFF\xF0"
       "in use",
       true, "in use"},
      {"a doubled IAC and CR NUL",
       "a\xFF\xFF"
       "b\r\x00"
       "c"s,
       true,
       "a\xFF"
       "b\rc"},
      {"a command cut short", "busy\xFF\xFD", true, "busy"},
      {"a raw port keeps every byte",
       "\xFF\xFB"
       "busy \n",
       false,
       "\xFF\xFB"
       "busy"},
      {"a long story is cut", std::string(130, 'x'), false, std::string(120, 'x') + "..."},
  };
  for (const Row& row : rows) EXPECT_EQ(ServerWords(row.raw, row.telnet), row.words) << row.name;
}

}  // namespace
}  // namespace pc
