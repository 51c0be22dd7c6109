// OEM code pages: the glyph each byte shows as, and the byte a typed character
// stands for. 437 by default; 852 (Latin-2) where the settings choose it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace pc {

struct CodePage {
  int number = 437;
  std::array<std::string, 256> glyph;               // UTF-8 of each byte on screen
  std::unordered_map<char32_t, std::uint8_t> byte;  // typed character -> byte

  // The byte for a Unicode character, or -1 when the code page has none.
  int ByteFor(char32_t c) const {
    auto it = byte.find(c);
    return it == byte.end() ? -1 : it->second;
  }
};

// 437 or 852; any other number gives 437.
const CodePage& CodePageNumbered(int number);

// The code page the settings choose.
const CodePage& ActiveCodePage();

}  // namespace pc
