/*
 * Loads two banner texts from the source tree, undoing the escapes line by line. BannerBytes reads
 * the file afresh on each call and refuses any count but two; BannerWording builds on it and
 * throws on a byte outside 0x20 to 0x7F.
 */
#include "banner_texts.h"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace ktest {
namespace {

// An escape needs both digits on the line: "\x41" becomes 'A', while a cut-off "\x4" at the end is
// copied as it stands.
std::string Decoded(const std::string& line) {
  std::string bytes;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line.compare(i, 2, "\\x") == 0 && i + 3 < line.size()) {
      bytes.push_back(static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else if (line.compare(i, 2, "\\\\") == 0) {
      bytes.push_back('\\');
      ++i;
    } else {
      bytes.push_back(line[i]);
    }
  }
  return bytes;
}

}  // namespace

Banners BannerBytes() {
  const std::string path = std::string(KAVENDO_SOURCE_DIR) + "/tools/banner_texts.txt";
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> texts;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') texts.push_back(Decoded(line));
  }
  if (texts.size() != 2) throw std::runtime_error(path + ": want two texts");
  // The order in the file decides: title first, closing text second.
  return {texts[0], texts[1]};
}

Banners BannerWording() {
  Banners banners = BannerBytes();
  for (const std::string* text : {&banners.title, &banners.closing_text}) {
    for (unsigned char c : *text) {
      if (c < 0x20 || c >= 0x80) throw std::runtime_error("banner wording is not plain ASCII");
    }
  }
  return banners;
}

}  // namespace ktest
