// Turns the plain banner wording into the stored forms that banners.cpp carries.
//
//   kavendo-banner-scrambler tools/banner_texts.txt
//
// prints the two initialisers for TitleSource and ClosingTextSource. The rule is the
// decoder's in reverse: stored = character + counter + amount (mod 256), the counter
// running from its start value through one period and back.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Keep in step with the decoder in src/shared/banners.cpp.
constexpr int kCounterStart = 3;
constexpr int kAmount = 0x2B;
constexpr int kPeriod = 6;

constexpr std::size_t kTitleLength = 35;
constexpr std::size_t kClosingLength = 112;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Plain line -> bytes, with \xNN for a byte and \\ for a backslash.
bool Unescape(const std::string& line, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      out.push_back(line[i]);
    } else if (i + 1 < line.size() && line[i + 1] == '\\') {
      out.push_back('\\');
      ++i;
    } else if (i + 3 < line.size() && line[i + 1] == 'x' && HexDigit(line[i + 2]) >= 0 &&
               HexDigit(line[i + 3]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(line[i + 2]) * 16 + HexDigit(line[i + 3])));
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

std::vector<std::uint8_t> Scramble(const std::string& plain) {
  std::vector<std::uint8_t> stored{static_cast<std::uint8_t>(plain.size())};
  int counter = kCounterStart;
  for (unsigned char c : plain) {
    stored.push_back(static_cast<std::uint8_t>((c + counter + kAmount) & 0xFF));
    if (++counter == kCounterStart + kPeriod) counter = kCounterStart;
  }
  return stored;
}

void PrintInitialiser(const char* name, const std::string& plain) {
  std::vector<std::uint8_t> stored = Scramble(plain);
  std::printf("const std::uint8_t %s[%zu] = {", name, stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    std::printf(i % 12 == 0 ? "\n   " : "");
    std::printf(i == 0 ? " %u," : " 0x%02X,", stored[i]);
  }
  std::printf("\n};\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kavendo-banner-scrambler BANNER_TEXTS_FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << argv[1] << ": cannot open\n";
    return 1;
  }
  std::vector<std::string> texts;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::string bytes;
    if (!Unescape(line, bytes)) {
      std::cerr << argv[1] << ": bad escape in: " << line << "\n";
      return 1;
    }
    texts.push_back(bytes);
  }
  if (texts.size() != 2) {
    std::cerr << argv[1] << ": expected two texts (title, closing text), found " << texts.size()
              << "\n";
    return 1;
  }
  if (texts[0].size() != kTitleLength || texts[1].size() != kClosingLength) {
    std::cerr << argv[1] << ": the title must be " << kTitleLength
              << " characters and the closing text " << kClosingLength << " (found "
              << texts[0].size() << " and " << texts[1].size() << ")\n";
    return 1;
  }
  std::printf("// Made by kavendo-banner-scrambler from tools/banner_texts.txt.\n");
  PrintInitialiser("TitleSource", texts[0]);
  PrintInitialiser("ClosingTextSource", texts[1]);
  return 0;
}
