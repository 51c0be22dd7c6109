// The PC's screen model read back as code-page bytes, for in-process tests that
// check what the system wrote without a terminal (a program run on a pty is
// read through vt_screen.h instead).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pc/console.h"
#include "pc/display/text_screen.h"

namespace ktest {

// Columns `from` to `to` of `row`, 1-based as the PC counts them.
inline std::string ModelRow(const pc::TextScreen& s, int row, int from = 1,
                            int to = pc::kScreenColumns) {
  std::string out;
  for (int column = from; column <= to; ++column) {
    out.push_back(static_cast<char>(s.At(column, row).ch));
  }
  return out;
}

// Row `r` (1 to 22) of the console's inner area, without trailing blanks.
inline std::string ModelInnerRow(int r) {
  std::string row = ModelRow(pc::Screen(), r + 1, 2, 79);
  return row.substr(0, row.find_last_not_of(' ') + 1);
}

// Every cell of `now` holds what it held in `before`: byte and attribute.
inline ::testing::AssertionResult SameCells(const pc::TextScreen& now,
                                            const pc::TextScreen& before) {
  for (int row = 1; row <= pc::kScreenRows; ++row) {
    for (int column = 1; column <= pc::kScreenColumns; ++column) {
      const pc::Cell& a = now.At(column, row);
      const pc::Cell& b = before.At(column, row);
      if (a.ch != b.ch || a.attr != b.attr) {
        return ::testing::AssertionFailure()
               << "column " << column << ", row " << row << ": byte " << int{a.ch} << " attr "
               << int{a.attr} << ", was byte " << int{b.ch} << " attr " << int{b.attr};
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace ktest
