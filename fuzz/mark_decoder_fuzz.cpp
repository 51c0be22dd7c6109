// The line's parity marks: what the line discipline makes of bytes, breaks and
// parity errors, decoded in pieces cut anywhere, gives back what was sent.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "pc/local_line/mark_decoder.h"
#include "pc/uart/uart.h"

namespace {

// PARMRK's escapes for one received byte.
void Mark(const pc::ReceivedByte& r, std::vector<std::uint8_t>& line) {
  if (r.errors == pc::kLsrBreak) {
    line.insert(line.end(), {0xFF, 0x00, 0x00});
  } else if (r.errors == pc::kLsrParityError) {
    line.insert(line.end(), {0xFF, 0x00, r.value});
  } else if (r.value == 0xFF) {
    line.insert(line.end(), {0xFF, 0xFF});
  } else {
    line.push_back(r.value);
  }
}

}  // namespace

// Input: pairs of (kind, value) for the bytes received; then the cut points.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<pc::ReceivedByte> sent;
  std::vector<std::uint8_t> line;
  std::size_t i = 0;
  for (; i + 1 < size && data[i] != 0xA5; i += 2) {
    pc::ReceivedByte r{data[i + 1], 0};
    if (data[i] % 8 == 1) r = {0x00, pc::kLsrBreak};
    if (data[i] % 8 == 2 && r.value != 0) r.errors = pc::kLsrParityError;
    sent.push_back(r);
    Mark(r, line);
  }

  std::deque<pc::ReceivedByte> whole;
  pc::MarkDecoder().Decode(line, whole);
  FUZZ_CHECK(std::vector<pc::ReceivedByte>(whole.begin(), whole.end()) == sent);

  // The same line in pieces whose lengths the rest of the input gives.
  pc::MarkDecoder decoder;
  std::deque<pc::ReceivedByte> pieces;
  std::size_t at = 0;
  for (std::size_t k = i + 1; at < line.size(); ++k) {
    const std::size_t length = k < size ? data[k] % 5 : line.size() - at;
    const std::size_t n = std::min(length, line.size() - at);
    decoder.Decode(std::span<const std::uint8_t>(line).subspan(at, n), pieces);
    at += n;
  }
  FUZZ_CHECK(pieces == whole);

  // Raw bytes that are not all well-formed marks: cut anywhere, still the same.
  const std::span<const std::uint8_t> raw(data, size);
  std::deque<pc::ReceivedByte> raw_whole, raw_split;
  pc::MarkDecoder().Decode(raw, raw_whole);
  pc::MarkDecoder one;
  for (std::size_t k = 0; k < size; ++k) one.Decode(raw.subspan(k, 1), raw_split);
  FUZZ_CHECK(raw_whole == raw_split);
  FUZZ_CHECK(raw_whole.size() <= size);
  return 0;
}
