/*
 * Checks how terminal input bytes become PC keystrokes, each a character with a scan code, or
 * character 0 with a scan code for extended keys. A table pairs byte strings with the expected
 * keys, and the parameterised tests run it through KeyDecoder twice: in one feed, then cut into
 * pieces. Feed appends finished keys to the output and keeps an unfinished sequence inside the
 * decoder; Expire stands for the ESC delay running out and settles what is left. The closing tests
 * cover what one table row can't express: input after an expiry, and another code page.
 */
#include "pc/keyboard/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace pc {

// Lets googletest print readable keys on a mismatch: Enter shows as {0D,1C}. The lookup goes by
// the argument's namespace, so this must stay in pc itself, outside the unnamed namespace below.
void PrintTo(const KeyStroke& k, std::ostream* os) {
  char text[32];
  std::snprintf(text, sizeof text, "{%02X,%02X%s}", k.ch, k.scan, k.ctrl_break ? ",break" : "");
  *os << text;
}

namespace {

using Keys = std::vector<KeyStroke>;

// A character key. The scan code defaults to 0, which is what the table expects for plain letters,
// while Enter, Esc, Tab and Backspace carry a real one.
KeyStroke Ch(int ch, int scan = 0) {
  return {static_cast<std::uint8_t>(ch), static_cast<std::uint8_t>(scan), false};
}
// An extended key: the character is 0 and the scan code alone tells which key it was, so Ext(0x48)
// is Up.
KeyStroke Ext(int scan) {
  return Ch(0, scan);
}

const KeyStroke kEnter = Ch(13, 0x1C);
const KeyStroke kEsc = Ch(27, 0x01);

struct Case {
  const char* name;
  std::string bytes;
  Keys keys;
  bool expire = false;  // the bytes end in something only the ESC delay settles
};

// Failures name the row instead of dumping its raw escape bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// A hex escape takes in as many hex digits as follow, so "\x1b" and "a" have to be separate
// literals; a string holding a NUL needs its explicit length. An LF right after a CR is absorbed,
// so CR CR LF LF gives three Enters, not four. The xterm modifier number is 1 plus a bit mask
// (Shift 1, Alt 2, Ctrl 4, Meta 8): 7 is Alt with Ctrl and 6 is Ctrl with Shift, hence 0x98 and
// 0x8D for Up. A broken sequence yields no key, but the byte that breaks it still counts.
const Case kCases[] = {
    // Characters and control keys.
    {"ascii", "aZ 1~", {Ch('a'), Ch('Z'), Ch(' '), Ch('1'), Ch('~')}},
    {"enter_cr", "\r", {kEnter}},
    {"enter_lf", "\n", {kEnter}},
    {"crlf_is_one_enter", "\r\n", {kEnter}},
    {"cr_cr_lf_lf", "\r\r\n\n", {kEnter, kEnter, kEnter}},
    {"backspace", "\x7f\x08", {Ch(8, 0x0E), Ch(8, 0x0E)}},
    {"tab", "\t", {Ch(9, 0x0F)}},
    {"ctrl_c_is_break", "\x03", {{3, 0, true}}},
    {"other_controls", std::string("\x01\x1a\0", 3), {Ch(1), Ch(0x1A), Ext(0x03)}},
    {"utf8_letters", "üé═", {Ch(0x81), Ch(0x82), Ch(0xCD)}},
    {"utf8_unmapped_dropped", "a€☺b", {Ch('a'), Ch('b')}},
    {"utf8_invalid_dropped",
     "\x80x\xC3(\xC0\xAF\xED\xA0\x80\xF5y\xFF",
     {Ch('x'), Ch('('), Ch('y')}},
    {"utf8_unfinished_expired", "a\xC3", {Ch('a')}, true},

    // ESC on its own, doubled, and as Alt.
    {"lone_esc_expired", "\x1b", {kEsc}, true},
    {"esc_esc", "\x1b\x1b", {kEsc, kEsc}, true},
    {"esc_before_alt_letter", "\x1b\x1bq", {kEsc, Ext(0x10)}},
    {"esc_before_alt_sequence", "\x1b\x1b\x1b[A", {kEsc, Ext(0x98)}},
    {"alt_letters",
     "\x1bq\x1bM\x1bz\x1b"
     "a",
     {Ext(0x10), Ext(0x32), Ext(0x2C), Ext(0x1E)}},
    {"alt_top_row",
     "\x1b"
     "1\x1b"
     "9\x1b"
     "0\x1b-\x1b=",
     {Ext(0x78), Ext(0x80), Ext(0x81), Ext(0x82), Ext(0x83)}},
    {"alt_punctuation",
     "\x1b]\x1b;\x1b'\x1b`\x1b\\\x1b,\x1b.\x1b/",
     {Ext(27), Ext(39), Ext(40), Ext(41), Ext(43), Ext(51), Ext(52), Ext(53)}},
    {"alt_other_keys", "\x1b!\x1b\r\x1bü\x1b\x7f", {Ch('!'), kEnter, Ch(0x81), Ch(8, 0x0E)}},
    {"alt_o_expired", "\x1bO", {Ext(0x18)}, true},
    {"alt_bracket_expired", "\x1b[", {Ext(26)}, true},
    {"alt_bracket_then_control", "\x1b[\t", {Ext(26), Ch(9, 0x0F)}},
    {"unfinished_csi_expired", "\x1b[1;5", {}, true},
    {"unfinished_ss3_expired", "\x1bO2", {}, true},
    {"unfinished_mouse_expired", "\x1b[M ", {}, true},

    // xterm, normal and application cursor mode.
    {"xterm_arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {Ext(0x48), Ext(0x50), Ext(0x4D), Ext(0x4B)}},
    {"xterm_home_end", "\x1b[H\x1b[F", {Ext(0x47), Ext(0x4F)}},
    {"xterm_application",
     "\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF",
     {Ext(0x48), Ext(0x50), Ext(0x4D), Ext(0x4B), Ext(0x47), Ext(0x4F)}},
    {"xterm_f1_f4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {Ext(0x3B), Ext(0x3C), Ext(0x3D), Ext(0x3E)}},
    {"vt220_editing", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {Ext(0x52), Ext(0x53), Ext(0x49), Ext(0x51)}},
    // tmux and screen send Home and End this way too.
    {"vt220_home_end",
     "\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
     {Ext(0x47), Ext(0x4F), Ext(0x47), Ext(0x4F)}},
    {"vt220_f1_f12",
     "\x1b[11~\x1b[14~\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     {Ext(0x3B), Ext(0x3E), Ext(0x3F), Ext(0x40), Ext(0x41), Ext(0x42), Ext(0x43), Ext(0x44),
      Ext(0x85), Ext(0x86)}},
    {"linux_console_f1_f5",
     "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
     {Ext(0x3B), Ext(0x3C), Ext(0x3D), Ext(0x3E), Ext(0x3F)}},

    // xterm modifiers: 2 Shift, 3 Alt, 5 Ctrl.
    {"shift_function_keys",
     "\x1b[1;2P\x1b[15;2~\x1b[21;2~\x1b[23;2~\x1b[24;2~",
     {Ext(0x54), Ext(0x58), Ext(0x5D), Ext(0x87), Ext(0x88)}},
    {"ctrl_function_keys",
     "\x1b[1;5P\x1b[1;5S\x1b[21;5~\x1b[23;5~\x1b[24;5~",
     {Ext(0x5E), Ext(0x61), Ext(0x67), Ext(0x89), Ext(0x8A)}},
    {"alt_function_keys",
     "\x1b[1;3P\x1b[1;3Q\x1b[21;3~\x1b[23;3~\x1b[24;3~",
     {Ext(0x68), Ext(0x69), Ext(0x71), Ext(0x8B), Ext(0x8C)}},
    {"ss3_with_modifier",
     "\x1bO2P\x1bO5R\x1bO3S\x1bO1;5A",
     {Ext(0x54), Ext(0x60), Ext(0x6B), Ext(0x8D)}},
    {"ctrl_editing_keys",
     "\x1b[1;5D\x1b[1;5C\x1b[1;5F\x1b[6;5~\x1b[1;5H\x1b[5;5~\x1b[1;5A\x1b[1;5B\x1b[2;5~\x1b[3;5~",
     {Ext(0x73), Ext(0x74), Ext(0x75), Ext(0x76), Ext(0x77), Ext(0x84), Ext(0x8D), Ext(0x91),
      Ext(0x92), Ext(0x93)}},
    {"alt_editing_keys",
     "\x1b[1;3H\x1b[1;3A\x1b[5;3~\x1b[1;3D\x1b[1;3C\x1b[1;3F\x1b[1;3B\x1b[6;3~\x1b[2;3~\x1b[3;3~",
     {Ext(0x97), Ext(0x98), Ext(0x99), Ext(0x9B), Ext(0x9D), Ext(0x9F), Ext(0xA0), Ext(0xA1),
      Ext(0xA2), Ext(0xA3)}},
    {"shift_editing_keys_are_plain",
     "\x1b[1;2A\x1b[1;2H\x1b[3;2~\x1b[6;2~",
     {Ext(0x48), Ext(0x47), Ext(0x53), Ext(0x51)}},
    {"alt_beats_ctrl_beats_shift",
     "\x1b[1;7A\x1b[1;6A\x1b[1;4P\x1b[1;8P\x1b[1;9A",
     {Ext(0x98), Ext(0x8D), Ext(0x68), Ext(0x68), Ext(0x98)}},
    {"shift_tab", "\x1b[Z", {Ext(0x0F)}},

    // ESC before a whole sequence is Alt with that key (PuTTY; iTerm2's Alt+arrows).
    {"alt_prefix_arrows",
     "\x1b\x1b[A\x1b\x1b[B\x1b\x1b[C\x1b\x1b[D\x1b\x1bOA\x1b\x1bOD",
     {Ext(0x98), Ext(0xA0), Ext(0x9D), Ext(0x9B), Ext(0x98), Ext(0x9B)}},
    {"alt_prefix_editing_keys",
     "\x1b\x1b[1~\x1b\x1b[4~\x1b\x1b[5~\x1b\x1b[6~\x1b\x1b[2~\x1b\x1b[3~\x1b\x1b[H\x1b\x1bOF",
     {Ext(0x97), Ext(0x9F), Ext(0x99), Ext(0xA1), Ext(0xA2), Ext(0xA3), Ext(0x97), Ext(0x9F)}},
    {"alt_prefix_function_keys",
     "\x1b\x1bOP\x1b\x1b[11~\x1b\x1b[21~\x1b\x1b[23~\x1b\x1b[24~\x1b\x1b[[E",
     {Ext(0x68), Ext(0x68), Ext(0x71), Ext(0x8B), Ext(0x8C), Ext(0x6C)}},
    {"alt_prefix_over_other_modifiers",
     "\x1b\x1b[1;5A\x1b\x1b[1;2P\x1b\x1b[2$\x1b\x1b[Z",
     {Ext(0x98), Ext(0x68), Ext(0xA2), Ext(0xA5)}},
    {"alt_prefix_keypad", "\x1b\x1bOM\x1b\x1bOk\x1b\x1bOp", {Ext(0xA6), Ext(0x4E)}},
    {"alt_prefix_no_key", "\x1b\x1b[99~\x1b\x1b[I\x1b\x1b[M \xff\x80x", {Ch('x')}},
    {"alt_prefix_broken_off_expired", "\x1b\x1b[", {Ext(26)}, true},

    // rxvt.
    {"rxvt_shift",
     "\x1b[2$\x1b[3$\x1b[7$\x1b[23$\x1b[a\x1b[d",
     {Ext(0x52), Ext(0x53), Ext(0x47), Ext(0x87), Ext(0x48), Ext(0x4B)}},
    {"rxvt_ctrl",
     "\x1b[7^\x1b[8^\x1b[5^\x1b[11^\x1b[24^\x1b[3@\x1bOa\x1bOd",
     {Ext(0x77), Ext(0x75), Ext(0x84), Ext(0x5E), Ext(0x8A), Ext(0x93), Ext(0x8D), Ext(0x73)}},
    {"rxvt_shift_f3_f10", "\x1b[25~\x1b[28~\x1b[34~", {Ext(0x56), Ext(0x58), Ext(0x5D)}},
    {"keypad_application", "\x1bOM\x1bOp\x1bOy\x1bOk", {kEnter, Ch('0'), Ch('9'), Ch('+')}},

    // Sequences that are no keys are swallowed whole.
    {"bracketed_paste_keeps_text", "\x1b[200~hi\r\x1b[201~", {Ch('h'), Ch('i'), kEnter}},
    {"focus_events", "\x1b[I\x1b[Ox", {Ch('x')}},
    {"x10_mouse", "\x1b[M \xff\x80x", {Ch('x')}},
    {"sgr_mouse", "\x1b[<0;10;5M\x1b[<0;10;5mx", {Ch('x')}},
    {"unknown_and_replies", "\x1b[99~\x1b[?1;2c\x1b[1 q\x1b[E\x1bOzx", {Ch('x')}},
    {"broken_off_sequence", "\x1b[1;\x1b[A\x1b[2\r", {Ext(0x48), kEnter}},
};

class KeyDecoderTable : public testing::TestWithParam<Case> {
 protected:
  // Feeds the bytes in the given pieces, then lets the ESC delay pass if the case says so.
  static Keys Decode(const std::vector<std::string>& pieces, bool expire, bool* partial) {
    // The expected bytes above 0x7F are code page 437 values, such as 0x81 for ü, so the table
    // holds only for this page.
    KeyDecoder d(CodePageNumbered(437));
    Keys out;
    for (const std::string& p : pieces) d.Feed(p, out);
    *partial = d.HasPartial();
    // The partial flag has to be read before this call, because Expire empties the decoder.
    if (expire) d.Expire(out);
    // Holds for rows without an expiry too: their bytes must be complete by themselves, with
    // nothing held back for the next feed.
    EXPECT_FALSE(d.HasPartial());
    return out;
  }
};

TEST_P(KeyDecoderTable, DecodesInOneFeed) {
  const Case& c = GetParam();
  bool partial = false;
  EXPECT_EQ(Decode({c.bytes}, c.expire, &partial), c.keys);
  // A lone CR therefore has to give Enter at once and not count as partial, although an LF may
  // still follow it.
  EXPECT_EQ(partial, c.expire) << "waits for more only when the ESC delay must settle it";
}

// A read from a terminal may end anywhere, even inside a UTF-8 character or an escape sequence.
// For CR LF the cut falls between the two bytes, so the decoder must remember the CR across feeds
// to keep it one Enter.
TEST_P(KeyDecoderTable, SplitDeliveryGivesTheSameKeys) {
  const Case& c = GetParam();
  bool partial = false;
  // Starts at 1 and stops before the size, so both pieces are non-empty; a row of one byte skips
  // the loop and is covered by the byte-by-byte run below.
  for (std::size_t at = 1; at < c.bytes.size(); ++at) {
    EXPECT_EQ(Decode({c.bytes.substr(0, at), c.bytes.substr(at)}, c.expire, &partial), c.keys)
        << "split at " << at;
  }
  std::vector<std::string> single;
  for (char b : c.bytes) single.emplace_back(1, b);
  EXPECT_EQ(Decode(single, c.expire, &partial), c.keys) << "byte by byte";
}

// The row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Terminals, KeyDecoderTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) { return p.param.name; });

// The same three bytes without the pause are the Up key. Once the delay has turned ESC into a key
// of its own, the bracket and the letter must come out as typed characters.
TEST(KeyDecoder, EscThenDelayThenBracketIsThreeKeys) {
  KeyDecoder d(CodePageNumbered(437));
  Keys out;
  d.Feed("\x1b", out);
  EXPECT_TRUE(out.empty());
  d.Expire(out);
  d.Feed("[A", out);
  EXPECT_EQ(out, (Keys{kEsc, Ch('['), Ch('A')}));
}

// The unfinished sequence gives no key when it expires, and its parameter must not leak into the
// next one: what follows is plain Down, 0x50, and nothing else.
TEST(KeyDecoder, KeysStillDecodeAfterAnExpiredFragment) {
  KeyDecoder d(CodePageNumbered(437));
  Keys out;
  d.Feed("\x1b[1;", out);
  d.Expire(out);
  d.Feed("\x1b[B", out);
  EXPECT_EQ(out, (Keys{Ext(0x50)}));
}

// Code page 852 has ů at 0x85 and ü at 0x81; the letter it lacks is dropped without a substitute,
// leaving two keys for three letters.
TEST(KeyDecoder, TypedCharactersFollowTheCodePage) {
  KeyDecoder latin2(CodePageNumbered(852));
  Keys out;
  latin2.Feed("ůàü", out);  // à is not in 852
  EXPECT_EQ(out, (Keys{Ch(0x85), Ch(0x81)}));
}

}  // namespace
}  // namespace pc
