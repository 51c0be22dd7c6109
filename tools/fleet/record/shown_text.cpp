/*
 * Splits escaped text into units, an escape or a character with its UTF-8 continuation bytes, and
 * measures or cuts between them. Units is the one place that walks the text; widths are sums over
 * its result, and cuts fall at a unit's start. Head and tail cuts spend one of their columns on
 * the "~".
 */
#include "record/shown_text.h"

#include <cctype>
#include <vector>

namespace fleet {

namespace {

bool Continues(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool Hex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The bytes of the unit that starts at `at`: an escape, or a character.
std::size_t UnitLength(std::string_view text, std::size_t at) {
  // A backslash that begins no complete escape falls through to the plain character case.
  if (text[at] == '\\' && at + 1 < text.size()) {
    if (text[at + 1] == '\\') return 2;
    if (text[at + 1] == 'x' && at + 3 < text.size() && Hex(text[at + 2]) && Hex(text[at + 3]))
      return 4;
  }
  std::size_t length = 1;
  while (at + length < text.size() && Continues(text[at + length])) ++length;
  return length;
}

// Columns a unit takes: an escape shows as its characters.
std::size_t UnitWidth(std::string_view text, std::size_t at, std::size_t length) {
  // "\x1b" takes 4 columns, while a two-byte letter takes 1.
  return text[at] == '\\' ? length : 1;
}

struct Unit {
  std::size_t at, width;
};

std::vector<Unit> Units(std::string_view text) {
  std::vector<Unit> units;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = UnitLength(text, at);
    units.push_back({at, UnitWidth(text, at, length)});
    at += length;
  }
  return units;
}

}  // namespace

std::size_t ShownWidth(std::string_view text) {
  std::size_t width = 0;
  for (const Unit& unit : Units(text)) width += unit.width;
  return width;
}

std::string ShownPrefix(std::string_view text, std::size_t width) {
  std::size_t used = 0;
  for (const Unit& unit : Units(text)) {
    if (used + unit.width > width) return std::string(text.substr(0, unit.at));
    used += unit.width;
  }
  return std::string(text);
}

std::string ShownHead(std::string_view text, std::size_t width) {
  if (ShownWidth(text) <= width) return std::string(text);
  if (width == 0) return {};
  return ShownPrefix(text, width - 1) + "~";
}

std::string ShownTail(std::string_view text, std::size_t width) {
  if (ShownWidth(text) <= width) return std::string(text);
  if (width == 0) return {};
  const std::vector<Unit> units = Units(text);
  std::size_t used = 0, from = text.size();
  for (auto unit = units.rbegin(); unit != units.rend(); ++unit) {
    // One column is kept for the "~": "/dev/ttyUSB0" in 5 columns becomes "~USB0". An escape that
    // does not fit ends the walk, so the result may be narrower than asked.
    if (used + unit->width > width - 1) break;
    used += unit->width;
    from = unit->at;
  }
  return "~" + std::string(text.substr(from));
}

}  // namespace fleet
