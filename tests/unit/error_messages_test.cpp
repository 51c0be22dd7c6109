/*
 * Checks the 256 texts of ErrorMessageTable, one for each value of a byte: which codes read
 * "Unknown", that the other texts differ from each other, that they print cleanly, and a sample of
 * exact wordings. The counts of 70 and 187 in the tests depend on each other and on the range
 * list.
 */
#include "errors/error_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Both ends of a range belong to it. The ranges hold 1, 1, 10, 5, 1, 1, 4, 14, 13, 5 and 15 codes,
// 70 in all.
bool ListedAsUnknown(int code) {
  struct Range {
    int first, last;
  };
  static constexpr Range kUnknownRanges[] = {
      {0, 0},   {14, 14},   {40, 49},   {75, 79},   {82, 82},   {94, 94},
      {96, 99}, {166, 179}, {217, 229}, {235, 239}, {241, 255},
  };
  for (const Range& r : kUnknownRanges) {
    if (code >= r.first && code <= r.last) return true;
  }
  return false;
}

TEST(ErrorMessageTable, UnknownExactlyForTheCodesWithoutText) {
  int unknown = 0;
  for (int code = 0; code < 256; ++code) {
    // Stops the test at a null entry, which strcmp must not be given.
    ASSERT_NE(ErrorMessageTable[code], nullptr) << code;
    const bool is_unknown = std::strcmp(ErrorMessageTable[code], "Unknown") == 0;
    // Compares both ways: a listed code that has a text fails just like an unlisted one without.
    EXPECT_EQ(is_unknown, ListedAsUnknown(code)) << code << ": " << ErrorMessageTable[code];
    unknown += is_unknown ? 1 : 0;
  }
  EXPECT_EQ(unknown, 70);
}

TEST(ErrorMessageTable, EveryOtherTextBelongsToOneCode) {
  std::set<std::string> distinct;
  for (int code = 0; code < 256; ++code) distinct.insert(ErrorMessageTable[code]);
  // 256 codes less the 70 unknown ones leave 186 texts, and "Unknown" itself is one more. Case
  // counts, so "Sector not found" (27) and "Sector Not Found" (158) are two texts.
  EXPECT_EQ(distinct.size(), 187u);
}

TEST(ErrorMessageTable, TextsArePrintableAsciiWithoutOuterBlanks) {
  for (int code = 0; code < 256; ++code) {
    const std::string text = ErrorMessageTable[code];
    // Has to be an ASSERT, since front() and back() of an empty string are undefined.
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_NE(text.front(), ' ') << code;
    EXPECT_NE(text.back(), ' ') << code;
    for (const char c : text) {
      // A signed char would make bytes from 80h up negative; the int below makes the message show
      // a number instead of a character.
      const auto b = static_cast<unsigned char>(c);
      EXPECT_TRUE(b >= 0x20 && b <= 0x7E) << code << ": byte " << int{b};
    }
  }
}

// Spot checks across the ranges, and the spellings that must stay as they are.
TEST(ErrorMessageTable, SpotChecks) {
  struct Case {
    int code;
    const char* text;
  };
  static constexpr Case kCases[] = {
      {1, "Invalid function number"},
      {4, "Too many open file"},
      {13, "Invalid data"},
      {15, "Invalid drive number"},
      {27, "Sector not found"},
      {39, "Insufficient disk space"},
      {50, "Network request not supported"},
      {57, "System error; NETBIOS error"},
      {74, "Unexpected adapter close"},
      {80, "File exists"},
      {81, "Cannot make directory entry"},
      {83, "Fail on INT 24"},
      {93, "No items to operate upon"},
      {95, "Interrupted system call"},
      {100, "Disk read error"},
      {101, "Disk write error"},
      {110, "Open or create failed due expicit fail command"},
      {112, "No enough space on the disk"},
      {158, "Sector Not Found"},
      {165, "Monitors not supported"},
      {180, "Invalid segment number"},
      {199, "AUTODATASEF exceeds 64K"},
      {216, "General Protection fault"},
      {230, "Non-existent pipe or invalid operation"},
      {234, "More data available"},
      {240, "Session was canceled"},
  };
  for (const Case& c : kCases) EXPECT_STREQ(ErrorMessageTable[c.code], c.text) << c.code;
}

}  // namespace
