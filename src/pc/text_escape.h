#pragma once
// Outside text (paths, device names, addresses, environment values) put into a
// message for a terminal: nothing in it may act on the terminal.
#include <string>
#include <string_view>

namespace pc {

// Control bytes, DEL, C1 controls (raw or UTF-8 encoded) and bytes that are not
// valid UTF-8 come out as \xNN, a backslash as \\; so do the bytes of the
// bidirectional controls and U+FEFF; other UTF-8 is kept.
std::string EscapedText(std::string_view text);

// Text too long to show whole: its first `keep` bytes and "...", else as it is.
std::string ClippedText(std::string_view text, std::size_t keep);

}  // namespace pc
