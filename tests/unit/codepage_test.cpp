#include "pc/codepage.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "pc/settings.h"

namespace pc {
namespace {

// The code point of a one-character UTF-8 text, or -1 for anything else.
long DecodeOne(const std::string& s) {
  std::mbstate_t state{};
  wchar_t wc = 0;
  std::size_t n = std::mbrtowc(&wc, s.data(), s.size(), &state);
  if (n != s.size()) return -1;
  return static_cast<long>(wc);
}

// Decoding and cell width follow the UTF-8 locale, whatever the process runs in.
class Utf8Locale {
 public:
  Utf8Locale() : loc_(newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr)) {
    if (loc_ != nullptr) old_ = uselocale(loc_);
  }
  ~Utf8Locale() {
    if (loc_ == nullptr) return;
    uselocale(old_);
    freelocale(loc_);
  }
  bool ok() const { return loc_ != nullptr; }

 private:
  locale_t loc_;
  locale_t old_ = nullptr;
};

struct GlyphCase {
  int page;
  int byte;
  const char* glyph;
};

TEST(CodePage, GlyphsOfKnownBytes) {
  const GlyphCase cases[] = {
      {437, 0x00, " "}, {437, 0x01, "☺"}, {437, 0x0A, "◙"}, {437, 0x1F, "▼"}, {437, 0x7F, "⌂"},
      {437, 'A', "A"},  {437, 0x85, "à"}, {437, 0xB0, "░"}, {437, 0xE1, "ß"}, {437, 0xFF, " "},
      {852, 0x01, "☺"}, {852, 0x7F, "⌂"}, {852, 0x85, "ů"}, {852, 0xD5, "Ň"}, {852, 0xFF, " "},
  };
  for (const GlyphCase& c : cases) {
    EXPECT_EQ(CodePageNumbered(c.page).glyph[c.byte], c.glyph)
        << "page " << c.page << " byte 0x" << std::hex << c.byte;
  }
}

// A device's echo can be any control byte, so each of the 32 shows its PC glyph.
TEST(CodePage, ControlBytesShowTheirPcGlyphsInBothPages) {
  const std::string_view glyphs[32] = {
      " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
      "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
  };
  for (int page : {437, 852}) {
    for (int b = 0; b < 32; ++b) {
      EXPECT_EQ(CodePageNumbered(page).glyph[b], glyphs[b])
          << "page " << page << " byte 0x" << std::hex << b;
    }
  }
}

TEST(CodePage, LettersAndFrameAreTheSameInBothPages) {
  const GlyphCase cases[] = {
      {0, 0x81, "ü"}, {0, 0x82, "é"}, {0, 0x94, "ö"}, {0, 0xA0, "á"}, {0, 0xA1, "í"},
      {0, 0xA2, "ó"}, {0, 0xA3, "ú"}, {0, 0xC9, "╔"}, {0, 0xCD, "═"}, {0, 0xBB, "╗"},
      {0, 0xBA, "║"}, {0, 0xC8, "╚"}, {0, 0xBC, "╝"},
  };
  for (int page : {437, 852}) {
    for (const GlyphCase& c : cases) {
      EXPECT_EQ(CodePageNumbered(page).glyph[c.byte], c.glyph)
          << "page " << page << " byte 0x" << std::hex << c.byte;
    }
  }
}

TEST(CodePage, OtherNumbersGive437) {
  EXPECT_EQ(CodePageNumbered(850).number, 437);
  EXPECT_EQ(&CodePageNumbered(0), &CodePageNumbered(437));
  EXPECT_EQ(CodePageNumbered(852).number, 852);
}

TEST(CodePage, EveryGlyphIsOneCharacterInOneCell) {
  Utf8Locale utf8;
  if (!utf8.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
  for (int page : {437, 852}) {
    const CodePage& cp = CodePageNumbered(page);
    for (int b = 0; b < 256; ++b) {
      long c = DecodeOne(cp.glyph[b]);
      ASSERT_GE(c, 0) << "page " << page << " byte " << b << ": not one UTF-8 character";
      EXPECT_EQ(wcwidth(static_cast<wchar_t>(c)), 1) << "page " << page << " byte " << b;
    }
  }
}

TEST(CodePage, TypedCharactersGiveTheirBytes) {
  Utf8Locale utf8;
  if (!utf8.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
  for (int page : {437, 852}) {
    const CodePage& cp = CodePageNumbered(page);
    for (int b = 0x20; b < 0x7F; ++b) EXPECT_EQ(cp.ByteFor(static_cast<char32_t>(b)), b);
    // 0xFF shows as a plain blank, so it is typed as the no-break space.
    for (int b = 0x80; b < 0xFF; ++b) {
      auto c = static_cast<char32_t>(DecodeOne(cp.glyph[b]));
      EXPECT_EQ(cp.ByteFor(c), b) << "page " << page << " glyph " << cp.glyph[b];
    }
    EXPECT_EQ(cp.ByteFor(U'\u00A0'), 0xFF);
    // The control shapes are only drawn, never typed.
    EXPECT_EQ(cp.ByteFor(U'☺'), -1);
    EXPECT_EQ(cp.ByteFor(U'⌂'), -1);
  }
  EXPECT_EQ(CodePageNumbered(437).ByteFor(U'ů'), -1);
  EXPECT_EQ(CodePageNumbered(852).ByteFor(U'à'), -1);
  EXPECT_EQ(CodePageNumbered(437).ByteFor(U'€'), -1);
}

// The choice is made once per process, so each value is tried in a fresh one.
// A value the reader refuses ends the run; the settings' own table tries those.
TEST(CodePageDeathTest, EnvironmentChoosesThePage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct {
    const char* value;
    int page;
  } cases[] = {{"852", 852}, {"437", 437}, {"", 437}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          setenv("KAVENDO_CODEPAGE", c.value, 1);
          RereadSettings();
          std::exit(ActiveCodePage().number == c.page ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << "KAVENDO_CODEPAGE=" << c.value;
  }
}

}  // namespace
}  // namespace pc
