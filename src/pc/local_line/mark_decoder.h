// The bytes a raw line with parity marking (PARMRK) delivers, turned back into
// received bytes with their line status errors.
#pragma once

#include <cstdint>
#include <deque>
#include <span>

namespace pc {

struct ReceivedByte {
  std::uint8_t value = 0;
  std::uint8_t errors = 0;  // line status bits 1 to 4

  bool operator==(const ReceivedByte&) const = default;
};

// Undoes PARMRK's escapes: \377 \0 c is c with a parity or framing error (taken
// as a parity error), \377 \0 \0 a break, \377 \377 a literal FFh. Keeps its
// state across reads, since a mark can be split between two.
class MarkDecoder {
 public:
  void Decode(std::span<const std::uint8_t> in, std::deque<ReceivedByte>& out);

 private:
  enum class State : std::uint8_t { kPlain, kEscape, kMark };
  State state_ = State::kPlain;
};

}  // namespace pc
