#include "pc/network_line/telnet_look.h"

#include "pc/text_escape.h"

namespace pc {

namespace {

constexpr unsigned char kIac = 0xFF;
constexpr unsigned char kSb = 0xFA;
constexpr unsigned char kSe = 0xF0;
constexpr unsigned char kWill = 0xFB;

// What a message shows of a closing server's words.
constexpr std::size_t kShownWords = 120;

}  // namespace

bool LooksLikeTelnet(const std::deque<NetworkArrival>& arrivals) {
  return arrivals.size() >= 2 && arrivals[0].has_byte && arrivals[0].byte == 0xFF &&
         arrivals[1].has_byte && arrivals[1].byte >= 0xFA && arrivals[1].byte <= 0xFE;
}

std::string TelnetText(std::string_view raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    if (byte == 0 && i > 0 && raw[i - 1] == '\r') continue;
    if (byte != kIac) {
      text.push_back(raw[i]);
      continue;
    }
    if (++i >= raw.size()) break;
    const auto command = static_cast<unsigned char>(raw[i]);
    if (command == kIac) {
      text.push_back(raw[i]);
    } else if (command == kSb) {
      // To the IAC SE that ends it, or the end of what came.
      while (i + 1 < raw.size() && !(static_cast<unsigned char>(raw[i]) == kIac &&
                                     static_cast<unsigned char>(raw[i + 1]) == kSe))
        ++i;
      ++i;
    } else if (command >= kWill) {
      ++i;  // WILL, WONT, DO, DONT: the option follows
    }
  }
  return text;
}

std::string ServerWords(std::string_view first_bytes, bool telnet) {
  std::string words = telnet ? TelnetText(first_bytes) : std::string(first_bytes);
  while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' '))
    words.pop_back();
  return ClippedText(words, kShownWords);
}

}  // namespace pc
