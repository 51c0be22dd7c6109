/*
 * Runs a table of byte strings through EscapedText and compares the whole result. Control bytes,
 * malformed UTF-8 and characters that steer text direction come out as \xNN for each byte, while
 * printable text and well-formed UTF-8 beside those ranges pass unchanged.
 */
#include "pc/text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* what;
  // A std::string rather than a C string, so that an input can hold a NUL; that case gives its
  // length, 5, explicitly.
  std::string in;
  std::string out;
};

TEST(EscapedText, ShowsWhatCouldActOnATerminalAsEscapes) {
  // Some literals are split in two because a hex escape takes in all hex digits that follow:
  // "\x9b31m" would not be the byte 9Bh and then "31m". Backslashes are doubled in the result, so
  // a typed \x41 cannot be mistaken for an escaped byte.
  const Case cases[] = {
      {"plain path", "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"empty", "", ""},
      {"title change", "/x\x1b]2;PWNED\a", "/x\\x1B]2;PWNED\\x07"},
      {"newline and NUL", std::string("a\nb\0c", 5), "a\\x0Ab\\x00c"},
      {"DEL", "a\x7f", "a\\x7F"},
      {"raw C1 CSI",
       "a\x9b"
       "31m",
       "a\\x9B31m"},
      {"encoded C1 CSI",
       "a\xc2\x9b"
       "31m",
       "a\\xC2\\x9B31m"},
      {"backslash", "C:\\ARCH\\x41", "C:\\\\ARCH\\\\x41"},
      {"valid UTF-8 kept", "/tmp/\xc3\xa9t\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x99\x82",
       "/tmp/\xc3\xa9t\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x99\x82"},
      {"last encoded C1 (U+009F)", "a\xc2\x9f", "a\\xC2\\x9F"},
      {"first printable after C1", "\xc2\xa0", "\xc2\xa0"},
      {"stray continuation", "\x80x", "\\x80x"},
      {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
      {"overlong 3-byte", "\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
      {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"cut short at end", "ok\xe2\x82", "ok\\xE2\\x82"},
      {"lead then ASCII",
       "\xc3"
       "A",
       "\\xC3A"},
      {"OEM byte", "ARCH\x8e.640", "ARCH\\x8E.640"},
      {"right-to-left override",
       "job\xe2\x80\xae"
       "046.exe",
       "job\\xE2\\x80\\xAE046.exe"},
      {"arabic letter mark",
       "a\xd8\x9c"
       "b",
       "a\\xD8\\x9Cb"},
      {"left-to-right and right-to-left marks", "\xe2\x80\x8e\xe2\x80\x8f",
       "\\xE2\\x80\\x8E\\xE2\\x80\\x8F"},
      {"first embedding (U+202A)", "\xe2\x80\xaa", "\\xE2\\x80\\xAA"},
      {"isolates U+2066 and U+2069", "\xe2\x81\xa6x\xe2\x81\xa9",
       "\\xE2\\x81\\xA6x\\xE2\\x81\\xA9"},
      {"byte-order mark", "\xef\xbb\xbfjob", "\\xEF\\xBB\\xBFjob"},
      {"neighbours kept (U+200D, U+202F, U+2065, U+206A)",
       "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::EscapedText(c.in), c.out) << c.what;
}

}  // namespace
