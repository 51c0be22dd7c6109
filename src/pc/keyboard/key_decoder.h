// Terminal input bytes -> PC keystrokes, as the BIOS keyboard buffer holds them.
// A character key gives its code-page byte with its scan code; a key without a
// character gives ch 0 and its PC scan code. Ctrl-C is the Ctrl-Break keystroke.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/codepage.h"

namespace pc {

struct KeyStroke {
  std::uint8_t ch = 0;    // character byte, 0 for an extended key
  std::uint8_t scan = 0;  // PC scan code (0 where it does not matter)
  bool ctrl_break = false;
  bool operator==(const KeyStroke&) const = default;
};

class KeyDecoder {
 public:
  explicit KeyDecoder(const CodePage& code_page) : code_page_(code_page) {}

  // Decodes what it can; bytes of an unfinished sequence are kept for later.
  void Feed(std::string_view bytes, std::vector<KeyStroke>& out);

  // True while an ESC or an unfinished sequence waits for more bytes.
  bool HasPartial() const { return !pending_.empty(); }

  // The ESC delay has passed: what is pending becomes keystrokes (a lone ESC is 27).
  void Expire(std::vector<KeyStroke>& out);

 private:
  // Decodes one key or sequence from the front of in; returns the bytes used, or
  // 0 when in holds only the start of something and more may come (never at_end).
  std::size_t Step(std::string_view in, bool at_end, std::vector<KeyStroke>& out);
  std::size_t StepEscape(std::string_view in, bool at_end, std::vector<KeyStroke>& out);
  std::size_t StepEscapeEscape(std::string_view in, bool at_end, std::vector<KeyStroke>& out);

  const CodePage& code_page_;
  std::string pending_;
  bool after_cr_ = false;  // an LF right after CR is the same Enter
};

}  // namespace pc
