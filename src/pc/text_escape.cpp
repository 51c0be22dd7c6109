#include "pc/text_escape.h"

#include <cstddef>
#include <cstdint>

namespace pc {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not one
// (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut short).
std::size_t Utf8Length(std::string_view text, std::size_t i, std::uint32_t& code) {
  const auto lead = static_cast<std::uint8_t>(text[i]);
  std::size_t length = 0;
  std::uint32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<std::uint8_t>(text[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    code = (code << 6) | (c & 0x3Fu);
  }
  // Each length has a smallest code it may carry: E0 80 80 decodes to 0, below 0x800, and is
  // refused. ED A0 80 gives 0xD800, a surrogate.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Bidirectional controls and the zero-width no-break space reorder or hide
// text around them, so a name could be made to read as another.
bool ReordersText(std::uint32_t code) {
  return code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
}

void AppendHex(std::string& out, std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

}  // namespace

std::string EscapedText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte == '\\') {
      out += "\\\\";
      ++i;
    } else if (byte < 0x20 || byte == 0x7F) {
      AppendHex(out, byte);
      ++i;
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++i;
    } else {
      std::uint32_t code = 0;
      const std::size_t length = Utf8Length(text, i, code);
      // A terminal in UTF-8 mode may take U+0080..U+009F as C1 controls too.
      if (length == 0 || code <= 0x9F) {
        AppendHex(out, byte);
        ++i;
      } else if (ReordersText(code)) {
        for (std::size_t k = 0; k < length; ++k)
          AppendHex(out, static_cast<std::uint8_t>(text[i + k]));
        i += length;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
    }
  }
  return out;
}

std::string ClippedText(std::string_view text, std::size_t keep) {
  // Cutting must make the text shorter: with keep 5, 8 bytes stay whole and 9 become 5 plus the
  // dots.
  if (text.size() <= keep + 3) return std::string(text);
  return std::string(text.substr(0, keep)) + "...";
}

}  // namespace pc
