/*
 * Feeds chunks of raw line bytes to the mark decoder and checks which bytes and line status bits
 * come out, also when a mark is split over chunks or left unfinished.
 */
#include "pc/local_line/mark_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <vector>

#include "pc/uart/uart.h"

namespace pc {
namespace {

std::vector<ReceivedByte> DecodeAll(std::initializer_list<std::vector<std::uint8_t>> chunks) {
  MarkDecoder decoder;
  std::deque<ReceivedByte> out;
  // One decoder takes all chunks in order, since it must remember a mark begun in an earlier read.
  for (const auto& chunk : chunks) decoder.Decode(chunk, out);
  return {out.begin(), out.end()};
}

TEST(MarkDecoderTest, UndoesParityAndBreakMarks) {
  struct Case {
    const char* what;
    std::initializer_list<std::vector<std::uint8_t>> chunks;
    std::vector<ReceivedByte> bytes;
  };
  // FFh opens a mark: a second FFh is a literal FFh, while 00h flags the byte after it, as a break
  // if that byte is 00h too.
  const Case cases[] = {
      {"plain", {{'a', 0x00, 0x7F}}, {{'a', 0}, {0x00, 0}, {0x7F, 0}}},
      {"literal FFh", {{0xFF, 0xFF, 'b'}}, {{0xFF, 0}, {'b', 0}}},
      {"parity or framing error", {{0xFF, 0x00, 'c'}}, {{'c', kLsrParityError}}},
      {"break", {{'d', 0xFF, 0x00, 0x00}}, {{'d', 0}, {0x00, kLsrBreak}}},
      {"mark split over reads", {{0xFF}, {0x00}, {'e', 'f'}}, {{'e', kLsrParityError}, {'f', 0}}},
      {"stray escape kept", {{0xFF, 'g'}}, {{0xFF, 0}, {'g', 0}}},
      {"unfinished mark yields nothing yet", {{'h', 0xFF, 0x00}}, {{'h', 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeAll(c.chunks), c.bytes) << c.what;
}

}  // namespace
}  // namespace pc
