#include "pc/keyboard/key_decoder.h"

#include <optional>

namespace pc {

namespace {

constexpr char kEsc = 0x1B;

// The keys a terminal sends as sequences, and what the BIOS gives for each
// alone and with Shift, Ctrl or Alt held.
enum class Key { Up, Down, Right, Left, Home, End, PgUp, PgDn, Ins, Del, F1, ShiftTab };

struct Codes {
  std::uint8_t plain, shift, ctrl, alt;
};

// Arrows and the editing block keep their plain code under Shift.
constexpr Codes kEditingCodes[] = {
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x49, 0x49, 0x84, 0x99},  // PgUp
    {0x51, 0x51, 0x76, 0xA1},  // PgDn
    {0x52, 0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x53, 0x93, 0xA3},  // Del
};

Codes FunctionKeyCodes(int n) {  // n = 1..12
  if (n <= 10) {
    auto i = static_cast<std::uint8_t>(n - 1);
    return {static_cast<std::uint8_t>(0x3B + i), static_cast<std::uint8_t>(0x54 + i),
            static_cast<std::uint8_t>(0x5E + i), static_cast<std::uint8_t>(0x68 + i)};
  }
  return n == 11 ? Codes{0x85, 0x87, 0x89, 0x8B} : Codes{0x86, 0x88, 0x8A, 0x8C};
}

// A key named by a sequence: Key::F1 with fn the function key's number.
struct Named {
  Key key;
  int fn = 0;
  int implied = 0;  // modifier bits the sequence itself stands for
};

constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

Codes CodesOf(const Named& k) {
  if (k.key == Key::F1) return FunctionKeyCodes(k.fn);
  if (k.key == Key::ShiftTab) return {0x0F, 0x0F, 0x94, 0xA5};
  return kEditingCodes[static_cast<int>(k.key)];
}

// One code, as a PC keyboard gives one: Alt wins over Ctrl, Ctrl over Shift.
KeyStroke Extended(const Named& k, int mods) {
  mods |= k.implied;
  Codes c = CodesOf(k);
  std::uint8_t scan = (mods & (kAlt | kMeta)) != 0 ? c.alt
                      : (mods & kCtrl) != 0        ? c.ctrl
                      : (mods & kShift) != 0       ? c.shift
                                                   : c.plain;
  return {0, scan, false};
}

// CSI n ~ (VT220, xterm, rxvt, the Linux console).
struct TildeEntry {
  int n;
  Named key;
};
constexpr TildeEntry kTildeKeys[] = {
    {1, {Key::Home}},
    {2, {Key::Ins}},
    {3, {Key::Del}},
    {4, {Key::End}},
    {5, {Key::PgUp}},
    {6, {Key::PgDn}},
    {7, {Key::Home}},
    {8, {Key::End}},
    {11, {Key::F1, 1}},
    {12, {Key::F1, 2}},
    {13, {Key::F1, 3}},
    {14, {Key::F1, 4}},
    {15, {Key::F1, 5}},
    {17, {Key::F1, 6}},
    {18, {Key::F1, 7}},
    {19, {Key::F1, 8}},
    {20, {Key::F1, 9}},
    {21, {Key::F1, 10}},
    {23, {Key::F1, 11}},
    {24, {Key::F1, 12}},
    // rxvt and the Linux console send Shift+F3..F10 as the VT220's F13..F20.
    {25, {Key::F1, 3, kShift}},
    {26, {Key::F1, 4, kShift}},
    {28, {Key::F1, 5, kShift}},
    {29, {Key::F1, 6, kShift}},
    {31, {Key::F1, 7, kShift}},
    {32, {Key::F1, 8, kShift}},
    {33, {Key::F1, 9, kShift}},
    {34, {Key::F1, 10, kShift}},
};

// CSI [1;m] X and SS3 [m] X: the rows both introducers share.
struct FinalEntry {
  char final;
  Named key;
};
constexpr FinalEntry kCursorKeys[] = {
    {'A', {Key::Up}},    {'B', {Key::Down}},  {'C', {Key::Right}}, {'D', {Key::Left}},
    {'H', {Key::Home}},  {'F', {Key::End}},   {'P', {Key::F1, 1}}, {'Q', {Key::F1, 2}},
    {'R', {Key::F1, 3}}, {'S', {Key::F1, 4}},
};
// Only after CSI: Shift+Tab, and rxvt's shifted arrows.
constexpr FinalEntry kCsiOnlyKeys[] = {
    {'Z', {Key::ShiftTab}},         {'a', {Key::Up, 0, kShift}},   {'b', {Key::Down, 0, kShift}},
    {'c', {Key::Right, 0, kShift}}, {'d', {Key::Left, 0, kShift}},
};
// Only after SS3: rxvt's Ctrl+arrows.
constexpr FinalEntry kSs3OnlyKeys[] = {
    {'a', {Key::Up, 0, kCtrl}},
    {'b', {Key::Down, 0, kCtrl}},
    {'c', {Key::Right, 0, kCtrl}},
    {'d', {Key::Left, 0, kCtrl}},
};
// The Linux console: CSI [ A..E.
constexpr FinalEntry kLinuxConsoleKeys[] = {
    {'A', {Key::F1, 1}}, {'B', {Key::F1, 2}}, {'C', {Key::F1, 3}},
    {'D', {Key::F1, 4}}, {'E', {Key::F1, 5}},
};

// The numeric keypad in application mode gives its characters.
struct KeypadEntry {
  char final;
  KeyStroke key;
};
constexpr KeypadEntry kKeypadKeys[] = {
    {'M', {13, 0x1C}}, {'j', {'*', 0}}, {'k', {'+', 0}}, {'l', {',', 0}}, {'m', {'-', 0}},
    {'n', {'.', 0}},   {'o', {'/', 0}}, {'p', {'0', 0}}, {'q', {'1', 0}}, {'r', {'2', 0}},
    {'s', {'3', 0}},   {'t', {'4', 0}}, {'u', {'5', 0}}, {'v', {'6', 0}}, {'w', {'7', 0}},
    {'x', {'8', 0}},   {'y', {'9', 0}}, {'X', {'=', 0}},
};

// Alt with a keypad key: the enhanced keyboard's codes for Enter and the
// operators; the digits and the point have none.
std::optional<KeyStroke> AltKeypadKey(char final) {
  constexpr struct {
    char final;
    std::uint8_t scan;
  } kCodes[] = {{'M', 0xA6}, {'o', 0xA4}, {'j', 0x37}, {'m', 0x4A}, {'k', 0x4E}};
  for (const auto& k : kCodes)
    if (k.final == final) return KeyStroke{0, k.scan};
  return std::nullopt;
}

// Scan codes of the letter keys, a to z.
constexpr std::uint8_t kLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

// The other keys of the main block with Alt: ch 0 and the key's scan code, as an
// enhanced keyboard gives them.
constexpr struct {
  char key;
  std::uint8_t scan;
} kAltPunctuation[] = {
    {'[', 26},  {']', 27}, {';', 39}, {'\'', 40}, {'`', 41},
    {'\\', 43}, {',', 51}, {'.', 52}, {'/', 53},
};

// ESC + c as Alt+c: letters, the top row and the punctuation keys give ch 0 and
// the key's Alt code.
std::optional<KeyStroke> AltKey(char c) {
  for (const auto& p : kAltPunctuation)
    if (p.key == c) return KeyStroke{0, p.scan};
  if (c >= 'a' && c <= 'z') return KeyStroke{0, kLetterScan[c - 'a']};
  if (c >= 'A' && c <= 'Z') return KeyStroke{0, kLetterScan[c - 'A']};
  if (c >= '1' && c <= '9') return KeyStroke{0, static_cast<std::uint8_t>(0x78 + (c - '1'))};
  if (c == '0') return KeyStroke{0, 0x81};
  if (c == '-') return KeyStroke{0, 0x82};
  if (c == '=') return KeyStroke{0, 0x83};
  return std::nullopt;
}

template <typename Entry, std::size_t N>
const Entry* FindFinal(const Entry (&table)[N], char final) {
  for (const Entry& e : table)
    if (e.final == final) return &e;
  return nullptr;
}

// A final byte of CSI or SS3: the introducer's own rows first, then the shared ones.
template <std::size_t N>
const FinalEntry* FindCursorKey(const FinalEntry (&own)[N], char final) {
  const FinalEntry* e = FindFinal(own, final);
  return e != nullptr ? e : FindFinal(kCursorKeys, final);
}

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4 + Meta 8.
int ModifierBits(int m) {
  return m >= 2 ? (m - 1) & 0xF : 0;
}

// Numeric parameters "1;5" -> {1, 5}; nullopt for anything but digits and ';'.
std::optional<std::vector<int>> Numbers(std::string_view params) {
  std::vector<int> v(1, 0);
  for (char c : params) {
    if (c == ';') {
      v.push_back(0);
    } else if (c >= '0' && c <= '9') {
      if (v.back() < 10000) v.back() = v.back() * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  return v;
}

// A whole CSI sequence as a key; nullopt for everything that is not a key
// (paste markers, focus and mouse reports, replies, keys we do not know).
// held: modifier bits already known, as Alt from an ESC sent before the sequence.
std::optional<KeyStroke> CsiKey(std::string_view params, char final, int held) {
  auto p = Numbers(params);
  if (!p) return std::nullopt;
  if (final == '~' || final == '$' || final == '^' || final == '@') {
    int mods = final == '$'    ? kShift
               : final == '^'  ? kCtrl
               : final == '@'  ? kCtrl | kShift
               : p->size() > 1 ? ModifierBits((*p)[1])
                               : 0;
    for (const TildeEntry& e : kTildeKeys)
      if (e.n == (*p)[0]) return Extended(e.key, mods | held);
    return std::nullopt;
  }
  const FinalEntry* e = FindCursorKey(kCsiOnlyKeys, final);
  if (e == nullptr) return std::nullopt;
  int mods = p->size() > 1 ? ModifierBits((*p)[1]) : ModifierBits((*p)[0]);
  return Extended(e->key, mods | held);
}

std::optional<KeyStroke> Ss3Key(std::string_view params, char final, int held) {
  auto p = Numbers(params);
  if (!p) return std::nullopt;
  if (const KeypadEntry* k = FindFinal(kKeypadKeys, final); k != nullptr && params.empty())
    return held == 0 ? std::optional(k->key) : AltKeypadKey(final);
  const FinalEntry* e = FindCursorKey(kSs3OnlyKeys, final);
  if (e == nullptr) return std::nullopt;
  int mods = p->size() > 1 ? ModifierBits((*p)[1]) : ModifierBits((*p)[0]);
  return Extended(e->key, mods | held);
}

bool IsParam(char c) {
  return c >= 0x30 && c <= 0x3F;
}
bool IsIntermediate(char c) {
  return c >= 0x20 && c <= 0x2F;
}
bool IsFinal(char c) {
  return c >= 0x40 && c <= 0x7E;
}
bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the UTF-8 character a lead byte opens, 0 when it opens none.
std::size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The second byte's range rules out overlong forms, surrogates and > U+10FFFF.
bool SecondByteFits(unsigned char lead, unsigned char second) {
  if (!IsContinuation(second)) return false;
  if (lead == 0xE0) return second >= 0xA0;
  if (lead == 0xED) return second < 0xA0;
  if (lead == 0xF0) return second >= 0x90;
  if (lead == 0xF4) return second < 0x90;
  return true;
}

constexpr std::size_t kNeedMore = 0;

// After ESC [ or ESC O and its parameters, in[i] is not a final byte: either the
// input ends there or something else broke the sequence off. What was read is
// dropped; an introducer with nothing after it was Alt with its key.
std::size_t SequenceBrokenOff(std::string_view in, std::size_t i, bool at_end,
                              std::vector<KeyStroke>& out) {
  if (i == in.size() && !at_end) return kNeedMore;
  if (i == 2) out.push_back(*AltKey(in[1]));
  return i;
}

// Entry: in starts with ESC [ [. The Linux console's F1..F5 end in A..E.
std::size_t ParseLinuxConsoleKey(std::string_view in, bool at_end, int held,
                                 std::vector<KeyStroke>& out) {
  if (in.size() < 4) return at_end ? 3 : kNeedMore;
  if (!IsFinal(in[3])) return 3;
  if (const FinalEntry* e = FindFinal(kLinuxConsoleKeys, in[3]))
    out.push_back(Extended(e->key, held));
  return 4;
}

// Entry: in starts with ESC [. Parameters, intermediates and a final byte; only
// those without intermediates can be keys. held: as for CsiKey.
std::size_t ParseCsi(std::string_view in, bool at_end, int held, std::vector<KeyStroke>& out) {
  if (in.size() >= 3 && in[2] == '[') return ParseLinuxConsoleKey(in, at_end, held, out);
  // X10 mouse report: CSI M and three raw bytes.
  if (in.size() >= 3 && in[2] == 'M') {
    if (in.size() < 6) return at_end ? in.size() : kNeedMore;
    return 6;
  }
  std::size_t i = 2;
  while (i < in.size() && IsParam(in[i])) ++i;
  const std::string_view params = in.substr(2, i - 2);
  // rxvt ends Shift+key with '$', which would otherwise be an intermediate.
  bool digits_only = params.find_first_not_of("0123456789") == std::string::npos;
  if (i < in.size() && in[i] == '$' && i > 2 && digits_only) {
    if (auto k = CsiKey(params, '$', held)) out.push_back(*k);
    return i + 1;
  }
  const std::size_t params_end = i;
  while (i < in.size() && IsIntermediate(in[i])) ++i;
  if (i == in.size() || !IsFinal(in[i])) return SequenceBrokenOff(in, i, at_end, out);
  if (params_end == i) {
    if (auto k = CsiKey(params, in[i], held)) out.push_back(*k);
  }
  return i + 1;
}

// Entry: in starts with ESC O. Parameters and a final byte.
std::size_t ParseSs3(std::string_view in, bool at_end, int held, std::vector<KeyStroke>& out) {
  std::size_t i = 2;
  while (i < in.size() && IsParam(in[i])) ++i;
  if (i == in.size() || !IsFinal(in[i])) return SequenceBrokenOff(in, i, at_end, out);
  if (auto k = Ss3Key(in.substr(2, i - 2), in[i], held)) out.push_back(*k);
  return i + 1;
}

// Entry: b is a byte below 80h other than ESC; was_cr says the byte before was
// CR. Returns whether b is a CR, for the next byte.
bool ParseControlOrAscii(unsigned char b, bool was_cr, std::vector<KeyStroke>& out) {
  switch (b) {
    case '\r':
      out.push_back({13, 0x1C});
      return true;
    case '\n':
      if (!was_cr) out.push_back({13, 0x1C});
      break;
    case 0x7F:
    case 0x08:
      out.push_back({8, 0x0E});
      break;
    case '\t':
      out.push_back({9, 0x0F});
      break;
    case 0x03:
      out.push_back({3, 0, true});
      break;
    case 0x00:  // Ctrl-@ / Ctrl-Space: the PC's Ctrl+2
      out.push_back({0, 0x03});
      break;
    default:
      out.push_back({b, 0});
  }
  return false;
}

// Entry: in[0] is 80h or above. One UTF-8 character as its code-page byte; a
// character the page lacks, or a malformed one, gives nothing.
std::size_t ParseUtf8(std::string_view in, bool at_end, const CodePage& code_page,
                      std::vector<KeyStroke>& out) {
  auto lead = static_cast<unsigned char>(in[0]);
  std::size_t len = Utf8Length(lead);
  if (len == 0) return 1;  // not a lead byte: dropped
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= in.size()) return at_end ? i : kNeedMore;
    auto c = static_cast<unsigned char>(in[i]);
    if (i == 1 ? !SecondByteFits(lead, c) : !IsContinuation(c)) return i;
  }
  char32_t cp = lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(in[i]) & 0x3F);
  int byte = code_page.ByteFor(cp);
  if (byte >= 0) out.push_back({static_cast<std::uint8_t>(byte), 0});
  return len;
}

}  // namespace

// Entry: in[0] is ESC. A sequence, Alt with a key, or ESC alone.
std::size_t KeyDecoder::StepEscape(std::string_view in, bool at_end, std::vector<KeyStroke>& out) {
  if (in.size() < 2) {
    if (!at_end) return kNeedMore;
    out.push_back({27, 0x01});
    return 1;
  }
  const char c = in[1];
  if (c == kEsc) return StepEscapeEscape(in, at_end, out);
  if (c == '[') return ParseCsi(in, at_end, 0, out);
  if (c == 'O') return ParseSs3(in, at_end, 0, out);
  if (auto k = AltKey(c)) {
    out.push_back(*k);
    return 2;
  }
  // Alt with any other key is just that key.
  std::size_t n = Step(in.substr(1), at_end, out);
  return n == kNeedMore ? kNeedMore : n + 1;
}

// Entry: in starts with ESC ESC. Before a CSI or SS3 sequence the first ESC is
// Alt, as PuTTY and iTerm2 send Alt with a key; otherwise it is a key of its own.
std::size_t KeyDecoder::StepEscapeEscape(std::string_view in, bool at_end,
                                         std::vector<KeyStroke>& out) {
  if (in.size() < 3 && !at_end) return kNeedMore;
  if (in.size() < 3 || (in[2] != '[' && in[2] != 'O')) {
    out.push_back({27, 0x01});
    return 1;
  }
  const std::string_view sequence = in.substr(1);
  const std::size_t n =
      in[2] == '[' ? ParseCsi(sequence, at_end, kAlt, out) : ParseSs3(sequence, at_end, kAlt, out);
  return n == kNeedMore ? kNeedMore : n + 1;
}

std::size_t KeyDecoder::Step(std::string_view in, bool at_end, std::vector<KeyStroke>& out) {
  auto b = static_cast<unsigned char>(in[0]);
  bool was_cr = after_cr_;
  after_cr_ = false;
  if (b == kEsc) return StepEscape(in, at_end, out);
  if (b < 0x80) {
    after_cr_ = ParseControlOrAscii(b, was_cr, out);
    return 1;
  }
  return ParseUtf8(in, at_end, code_page_, out);
}

void KeyDecoder::Feed(std::string_view bytes, std::vector<KeyStroke>& out) {
  pending_.append(bytes);
  std::size_t pos = 0;
  while (pos < pending_.size()) {
    std::size_t n = Step(std::string_view(pending_).substr(pos), false, out);
    if (n == kNeedMore) break;
    pos += n;
  }
  pending_.erase(0, pos);
}

void KeyDecoder::Expire(std::vector<KeyStroke>& out) {
  std::size_t pos = 0;
  while (pos < pending_.size()) pos += Step(std::string_view(pending_).substr(pos), true, out);
  pending_.clear();
}

}  // namespace pc
