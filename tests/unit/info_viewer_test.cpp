// The info file viewer: where the 23 lines end up, the failure screen, and the
// key waits that end each of them.
#include "screen/info_viewer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "headless_console.h"
#include "pc/console.h"
#include "pc/display/video_bios.h"
#include "pc/dos/dos_errors.h"
#include "pc/keyboard/keyboard.h"
#include "scoped_env.h"
#include "screen/closing_text.h"
#include "screen/console_ops.h"
#include "screen/cursor_shape.h"
#include "screen/screen_areas.h"
#include "screen_model.h"
#include "shared/banners.h"
#include "shared/names.h"
#include "temp_files.h"

namespace {

using ktest::StartHeadlessConsole;

constexpr std::uint8_t kInnerColours = 0x0A;  // light green on black

std::string NumberedLines(int from, int to) {
  return ktest::NumberedLines("line", from, to);
}

std::vector<std::string> Rows(int from, int to) {
  return ktest::NumberedRows("line", from, to);
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using ktest::ModelInnerRow;

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// " nevü info-file megsérült,vagy nem létezik."
const std::string kMissingTail = "\" nev\x81 info-file megs\x82r\x81lt,vagy nem l\x82tezik.";
// "Kérek egy space-t !"
const std::string kSpacePlease = "K\x82rek egy space-t !";

class InfoViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartHeadlessConsole();
    env_.Set("KAVENDO_DRIVE_C", drive_.Str());
    pc::KeyboardClear();
    // As the upload transfer leaves it: the loading screen up, the cursor hidden,
    // the inner area just cleared in light green on black.
    TitleText = std::string(35, '=');
    ArchivePath = "anything.640";
    InfoFileName = "anything.inf";
    ShowLoadingScreen();
    SavedCursorShape = 0x0607;
    pc::BiosSetCursorShape(kHiddenCursorShape);
    SetWindow(2, 2, 79, 23);
    SetForeground(10);
    SetBackground(0);
    ClearInnerArea();
    before_ = pc::Screen();
  }

  void ExpectInnerArea(const std::vector<std::string>& rows) {
    ASSERT_LE(rows.size(), 22u);
    for (int r = 1; r <= 22; ++r) {
      std::string want = r <= static_cast<int>(rows.size()) ? rows[r - 1] : "";
      want.erase(want.find_last_not_of(' ') + 1);
      EXPECT_EQ(ModelInnerRow(r), want) << "inner row " << r;
    }
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        bool inner = row >= 2 && row <= 23 && column >= 2 && column <= 79;
        if (inner)
          ASSERT_EQ(pc::Screen().At(column, row).attr, kInnerColours) << column << "," << row;
        else
          ASSERT_EQ(pc::Screen().At(column, row), before_.At(column, row))
              << "frame or status row changed at " << column << "," << row;
      }
    }
  }

  ktest::TempDir drive_;
  ktest::ScopedEnv env_;
  pc::TextScreen before_;
};

struct LinesCase {
  const char* name;
  std::string content;
  std::vector<std::string> shown;  // inner rows 1.. when the wait for ESC begins
  std::string info_file_name = "anything.inf";
  std::string host_path = "pelm/info/anything.inf";
};

const std::string kX78(78, 'x');
const std::string kY78(78, 'y');
std::string Long300() {
  std::string s;
  for (int i = 0; i < 300; ++i) s.push_back(static_cast<char>('0' + i % 10));
  return s;
}

std::vector<LinesCase> LinesCases() {
  const std::string long_line = Long300();
  return {
      // Lines 17 to 23 each scroll the area once: lines 1 and 2 go out of sight.
      {"TwentyThreeShortLines", NumberedLines(1, 23), Rows(3, 23)},
      {"FiveLines", NumberedLines(1, 5), Rows(3, 5)},
      {"MoreThanTwentyThree", NumberedLines(1, 40), Rows(3, 23)},
      {"EmptyFile", "", {}},
      {"NoFinalLineEnd", NumberedLines(1, 4) + "last",
       Rows(3, 4) + std::vector<std::string>{"last"}},
      // Ctrl-Z ends the file in the middle of a line.
      {"CtrlZInsideALine",
       NumberedLines(1, 3) + "dd\x1A"
                             "ee\r\nff\r\n",
       Rows(3, 3) + std::vector<std::string>{"dd"}},
      // A lone LF moves one row down without going back to the left edge.
      {"LfInsideALine", NumberedLines(1, 2) + "a\nb\nc\r\n" + NumberedLines(4, 23),
       std::vector<std::string>{"  c"} + Rows(4, 23)},
      // With LF alone, the file is one line; what is shown scrolls out of sight.
      {"LfOnlyLineEnds", "one\ntwo\nthree\nfour\nfive\n", {}},
      // A full row, then the line end adds a blank row.
      {"LineOf78Bytes", NumberedLines(1, 9) + kX78 + "\r\n" + NumberedLines(11, 23),
       Rows(4, 9) + std::vector<std::string>{kX78, ""} + Rows(11, 23)},
      {"LineOf79Bytes", NumberedLines(1, 9) + kY78 + "Z\r\n" + NumberedLines(11, 23),
       Rows(4, 9) + std::vector<std::string>{kY78, "Z"} + Rows(11, 23)},
      // Only 255 bytes of a longer line are read; its rest is skipped.
      {"LineLongerThan255Bytes", NumberedLines(1, 9) + long_line + "\r\n" + NumberedLines(11, 23),
       Rows(6, 9) +
           std::vector<std::string>{long_line.substr(0, 78), long_line.substr(78, 78),
                                    long_line.substr(156, 78), long_line.substr(234, 21)} +
           Rows(11, 23)},
      {"InfoFileNameWithASubdirectory", NumberedLines(1, 5), Rows(3, 5), "data\\x.inf",
       "pelm/info/data/x.inf"},
  };
}

class InfoLinesTest : public InfoViewerTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(InfoLinesTest, TwentyThreeLinesFromTheSixthRow) {
  const LinesCase& c = GetParam();
  drive_.WriteFile(c.host_path, c.content);
  InfoFileName = c.info_file_name;

  ASSERT_TRUE(OpenInfoFile());
  ShowInfoLines();

  ExpectInnerArea(c.shown);
  // The line end after line 23 leaves the cursor on the bottom row's left edge.
  EXPECT_EQ(pc::Screen().CursorColumn(), 2);
  EXPECT_EQ(pc::Screen().CursorRow(), 23);
}

INSTANTIATE_TEST_SUITE_P(Files, InfoLinesTest, ::testing::ValuesIn(LinesCases()),
                         [](const ::testing::TestParamInfo<LinesCase>& p) { return p.param.name; });

struct FailureCase {
  const char* name;
  std::string info_file_name;
  std::vector<std::string> shown;
};

std::vector<FailureCase> FailureCases() {
  const std::string pad15(15, ' ');
  const std::string pad29(29, ' ');
  const std::string wrapped = "\"a_rather_long_missing_name.inf" + kMissingTail;  // 75 bytes
  // A plain name that is missing is shown end to end, in screens_test.cpp.
  return {
      // The drive letter makes the path invalid, even though a host file of that
      // name exists in the info folder.
      {"DriveLetterInTheName",
       "d:x.inf",
       {"", "", "", "", "", "", "", pad15 + "\"d:x.inf" + kMissingTail, "", pad29 + kSpacePlease}},
      // More than 18 bytes of name: the message runs on at the next row's left edge.
      {"LongNameWraps",
       "a_rather_long_missing_name.inf",
       {"", "", "", "", "", "", "", pad15 + wrapped.substr(0, 63), wrapped.substr(63),
        pad29 + kSpacePlease}},
  };
}

class InfoFailureTest : public InfoViewerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InfoFailureTest, SaysTheInfoFileIsMissingAndAsksForSpace) {
  const FailureCase& c = GetParam();
  drive_.WriteFile("pelm/info/x.inf", "present\r\n");
  drive_.WriteFile("pelm/info/d:x.inf", "present\r\n");
  InfoFileName = c.info_file_name;

  ASSERT_FALSE(OpenInfoFile());
  ShowInfoFailure();

  ExpectInnerArea(c.shown);
}

INSTANTIATE_TEST_SUITE_P(Names, InfoFailureTest, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& p) {
                           return p.param.name;
                         });

// Without a terminal, a read from an empty keyboard is a run-time error: a wait
// that does not end on the keys given ends the process with the read error.
using InfoViewerDeathTest = InfoViewerTest;

TEST_F(InfoViewerTest, ShownFileWaitsForEscThenClearsAndRestoresTheCursor) {
  drive_.WriteFile("pelm/info/anything.inf", NumberedLines(1, 5));
  const int descriptors = OpenDescriptors();
  for (pc::KeyStroke k :
       {pc::KeyStroke{' ', 0x39}, pc::KeyStroke{'a', 0x1E}, pc::KeyStroke{0, 0x01},
        pc::KeyStroke{27, 0x01}, pc::KeyStroke{'z', 0x2C}})
    pc::KeyboardInject(k);

  ShowInfoFile();

  // The wait took the keys up to ESC and no further.
  ASSERT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyChar(), 'z');
  ExpectInnerArea({});
  EXPECT_EQ(pc::Screen().CursorColumn(), 2);
  EXPECT_EQ(pc::Screen().CursorRow(), 2);
  EXPECT_EQ(pc::Screen().Attribute(), kInnerColours);
  EXPECT_EQ(pc::BiosGetCursorShape(), 0x0607);
  EXPECT_EQ(OpenDescriptors(), descriptors) << "the info file was left open";
}

TEST_F(InfoViewerTest, TwoPartKeystrokeWithScanCode27EndsTheEscWait) {
  drive_.WriteFile("pelm/info/anything.inf", NumberedLines(1, 5));
  pc::KeyboardInject({'a', 0x1E});
  pc::KeyboardInject({0, 27});
  pc::KeyboardInject({'z', 0x2C});

  ShowInfoFile();

  ASSERT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKeyChar(), 'z');
}

TEST_F(InfoViewerDeathTest, EscWaitIgnoresSpaceAndOtherKeys) {
  drive_.WriteFile("pelm/info/anything.inf", NumberedLines(1, 5));
  EXPECT_EXIT(
      {
        pc::KeyboardInject({' ', 0x39});
        pc::KeyboardInject({0, 0x01});
        pc::KeyboardInject({'q', 0x10});
        ShowInfoFile();
        _exit(0);
      },
      ::testing::ExitedWithCode(pc::kDosDiskReadError), "");
}

TEST_F(InfoViewerTest, FailureScreenWaitsForSpaceThenShowsTheClosingText) {
  // ESC does not end this wait; the second half of Alt+D (scan code 32) does.
  pc::KeyboardInject({27, 0x01});
  pc::KeyboardInject({'a', 0x1E});
  pc::KeyboardInject({0, 32});
  pc::KeyboardInject({'z', 0x2C});

  ShowInfoFile();

  EXPECT_FALSE(KeyWaiting()) << "the closing text empties the keyboard buffer";
  EXPECT_EQ(pc::Screen().Attribute(), kInnerColours);
  EXPECT_EQ(pc::BiosGetCursorShape(), 0x0607);
  // The blank inner area holds the closing text and nothing else: writing it once
  // more into the cleared area gives the same screen.
  ASSERT_FALSE(ModelInnerRow(3).empty());
  const pc::TextScreen shown = pc::Screen();
  ClearInnerArea();
  ShowClosingText();
  EXPECT_TRUE(ktest::SameCells(pc::Screen(), shown));
  EXPECT_EQ(pc::Screen().CursorColumn(), shown.CursorColumn());
  EXPECT_EQ(pc::Screen().CursorRow(), shown.CursorRow());
}

TEST_F(InfoViewerDeathTest, SpaceWaitIgnoresEscAndOtherKeys) {
  EXPECT_EXIT(
      {
        pc::KeyboardInject({27, 0x01});
        pc::KeyboardInject({0, 27});
        pc::KeyboardInject({'q', 0x10});
        ShowInfoFile();
        _exit(0);
      },
      ::testing::ExitedWithCode(pc::kDosDiskReadError), "");
}

}  // namespace
