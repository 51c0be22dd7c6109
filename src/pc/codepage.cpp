#include "pc/codepage.h"

#include <iconv.h>

#include <string_view>

#include "pc/settings.h"

namespace pc {

namespace {

// What the video card's character ROM draws for the control bytes. The same
// shapes in every code page, since they live in the font, not the table.
constexpr std::string_view kControlGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};
constexpr std::string_view kDeleteGlyph = "⌂";

// The one code point of a UTF-8 text, or -1 when it holds anything else.
long SingleCodePoint(const std::string& s) {
  if (s.empty()) return -1;
  auto lead = static_cast<unsigned char>(s[0]);
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
  if (s.size() != len) return -1;
  long cp = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

// The upper half as glibc knows it; "?" where the converter is missing, so the
// screen still shows one cell per byte.
std::string UpperGlyph(iconv_t cd, std::uint8_t b) {
  if (cd == reinterpret_cast<iconv_t>(-1)) return "?";
  char in[1] = {static_cast<char>(b)};
  char out[8] = {};
  char* in_p = in;
  char* out_p = out;
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in_p, &in_left, &out_p, &out_left) == static_cast<std::size_t>(-1)) return "?";
  return std::string(out, sizeof out - out_left);
}

CodePage Build(int number) {
  CodePage page;
  page.number = number;
  for (int b = 0; b < 0x20; ++b) page.glyph[b] = kControlGlyphs[b];
  for (int b = 0x20; b < 0x7F; ++b) {
    page.glyph[b] = std::string(1, static_cast<char>(b));
    page.byte[static_cast<char32_t>(b)] = static_cast<std::uint8_t>(b);
  }
  page.glyph[0x7F] = kDeleteGlyph;

  iconv_t cd = iconv_open("UTF-8", number == 852 ? "CP852" : "CP437");
  for (int b = 0x80; b < 0x100; ++b) {
    std::string text = UpperGlyph(cd, static_cast<std::uint8_t>(b));
    long cp = SingleCodePoint(text);
    if (cp < 0 || text == "?") {
      page.glyph[b] = "?";
      continue;
    }
    page.byte[static_cast<char32_t>(cp)] = static_cast<std::uint8_t>(b);
    // A no-break space is blank on the PC; some terminals draw it oddly or wide.
    page.glyph[b] = cp == 0xA0 ? " " : text;
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  return page;
}

}  // namespace

const CodePage& CodePageNumbered(int number) {
  // Each table is built the first time it is asked for: a run needs one, and
  // each costs a converter loaded from disk.
  if (number == 852) {
    static const CodePage cp852 = Build(852);
    return cp852;
  }
  static const CodePage cp437 = Build(437);
  return cp437;
}

const CodePage& ActiveCodePage() {
  return CodePageNumbered(TheSettings().codepage);
}

}  // namespace pc
