// Escaped text (pc::EscapedText) measured and cut as a terminal shows it: an
// escape (\xNN, \\) or a UTF-8 character goes whole or not at all, so a cut
// name never shows half an escape as if it were the name's own text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fleet {

// Columns `text` takes: a character each, an escape its characters.
std::size_t ShownWidth(std::string_view text);

// At most `width` columns of `text` from its start, ending between escapes.
std::string ShownPrefix(std::string_view text, std::size_t width);

// `text`, or where longer than `width` columns its start and "~" (head) or
// "~" and its end (tail), within `width` columns.
std::string ShownHead(std::string_view text, std::size_t width);
std::string ShownTail(std::string_view text, std::size_t width);

}  // namespace fleet
