/*
 * Runs a three-state machine over the marked bytes and appends the results to the caller's queue,
 * leaving what is already there alone. FFh, 00h, 41h gives 41h with a parity error.
 */
#include "pc/local_line/mark_decoder.h"

#include "pc/line/uart_host.h"

namespace pc {

void MarkDecoder::Decode(std::span<const std::uint8_t> in, std::deque<ReceivedByte>& out) {
  for (const std::uint8_t c : in) {
    switch (state_) {
      case State::kPlain:
        if (c == 0xFF) {
          state_ = State::kEscape;
        } else {
          out.push_back({c, 0});
        }
        break;
      case State::kEscape:
        if (c == 0xFF) {
          out.push_back({0xFF, 0});
          state_ = State::kPlain;
        } else if (c == 0x00) {
          state_ = State::kMark;
        } else {
          // Not a mark the line discipline makes: keep both bytes as they came.
          out.push_back({0xFF, 0});
          out.push_back({c, 0});
          state_ = State::kPlain;
        }
        break;
      case State::kMark:
        // A 00h received with a parity error is marked just like a break, so it is reported as
        // one.
        out.push_back(c == 0x00 ? ReceivedByte{0x00, kLsrBreak} : ReceivedByte{c, kLsrParityError});
        state_ = State::kPlain;
        break;
    }
  }
}

}  // namespace pc
